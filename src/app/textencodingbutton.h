#pragma once
// The encoding readout of the text preview, a button in the status bar: it
// names the encoding the text was read in ("windows-1251 (guessed)"), and its
// menu reads the same bytes in another encoding. It keeps the bytes of the
// file shown, so that a choice takes effect without reading the file again,
// and it remembers each file's choice until the program ends.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QToolButton>

#include <functional>
#include <memory>

class QActionGroup;
class ISystemEncoding;
class TCharEncStream;

// A text file as read for the preview: its bytes with their encoding, and
// the text they give. Made on any thread.
struct TTextLoad {
    // What the stream asks about the system's encodings; it goes with it.
    std::shared_ptr<const ISystemEncoding> Encoding;
    std::unique_ptr<TCharEncStream> Stream;
    QByteArray Text;
    QString Path; // native
};

class TTextEncodingButton : public QToolButton
{
    Q_OBJECT
public:
    explicit TTextEncodingButton(QWidget *parent = nullptr);
    ~TTextEncodingButton() override;

    // Reads the file and returns its text, in the encoding chosen for it
    // before or else detected. The previous file's bytes are kept when this
    // raises. From and spare as TMemoryStream::LoadFromFile takes them.
    QByteArray Load(const QString &nativePath, const ISystemEncoding *encoding, qint64 from = 0, qint64 spare = 0);
    // The same in two steps, the reading on any thread: chosen is the
    // encoding chosen for the file (ChosenFor), maxBytes as much of the file
    // as is read. Read raises as Load does.
    static TTextLoad Read(const QString &nativePath, std::shared_ptr<const ISystemEncoding> encoding,
                          const QByteArray &chosen, qint64 from = 0, qint64 spare = 0, qint64 maxBytes = -1);
    QByteArray ChosenFor(const QString &nativePath) const { return FChosen.value(nativePath); }
    // Keeps the bytes read and shows their encoding; returns their text.
    QByteArray Adopt(TTextLoad load);
    // Remembers the encoding the bytes on view were read in as the file's
    // choice (an empty name forgets it).
    void RememberChoice(const QByteArray &name);
    // The same bytes read in the named encoding, which is remembered for the
    // file; an empty name forgets the choice and detects again.
    QByteArray Redecode(const QByteArray &name);
    // Forgets the bytes and hides.
    void Release();
    // The stream of the file shown; null when there is none.
    TCharEncStream *Stream() const { return FStream.get(); }

    // What the readout says now; also the button's accessible name.
    QString Readout() const { return text(); }
    // The menu entry of a choice: "" is Auto, otherwise a name of
    // TextEncodingChoices(). Null when there is no such entry.
    QAction *ChoiceAction(const QByteArray &name) const;

    // Called with the chosen name when the user picks an entry.
    std::function<void(const QByteArray &)> OnChoose;

private:
    void ShowReadout();

    std::shared_ptr<const ISystemEncoding> FEncoding; // outlives the stream
    std::unique_ptr<TCharEncStream> FStream;
    QString FPath; // of the file the stream holds
    // The encodings chosen, by the file's native path.
    QHash<QString, QByteArray> FChosen;
    QMenu *FMenu = nullptr;
    QActionGroup *FGroup = nullptr;
};
