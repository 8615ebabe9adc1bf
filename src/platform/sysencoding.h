#pragma once
#include <QByteArray>

class ISystemEncoding
{
public:
    virtual ~ISystemEncoding() = default;
    // The system's 8-bit text encoding: "utf8" when it is UTF-8, otherwise the
    // name iconv knows it by (for example "CP1252" or "ISO-8859-1").
    virtual QByteArray DefaultTextEncoding() const = 0;
};

// The encoding of the C library's locale (LC_CTYPE).
class TLocaleEncoding : public ISystemEncoding
{
public:
    QByteArray DefaultTextEncoding() const override;
};
