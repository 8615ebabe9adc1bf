#pragma once
// The hidden trace memo: diagnostic lines of the explorer controls, kept in
// memory and never shown.

#include <QObject>
#include <QStringList>

class TTraceMemo : public QObject
{
    Q_OBJECT
public:
    explicit TTraceMemo(QObject *owner = nullptr);
    ~TTraceMemo() override;

    void Append(const QString &line);
    const QStringList &Lines() const { return FLines; }
    void Clear() { FLines.clear(); }

    // The oldest lines are dropped beyond this many, so a long session does
    // not grow without bound.
    static constexpr qsizetype cMaxTraceLines = 200000;

private:
    QStringList FLines;
};

// The memo the main window creates; null while there is none.
extern TTraceMemo *GMemo;

// Appends a line to GMemo when it exists.
void TraceLine(const QString &line);
