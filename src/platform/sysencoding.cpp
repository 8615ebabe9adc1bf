#include "platform/sysencoding.h"

#include <clocale>
#include <langinfo.h>

QByteArray TLocaleEncoding::DefaultTextEncoding() const
{
    // Read the codeset of the environment's locale without changing the
    // program's own locale.
    QByteArray codeset;
    if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
        codeset = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
    } else {
        codeset = nl_langinfo(CODESET);
    }
    const QByteArray norm = codeset.toUpper().replace("-", "").replace("_", "");
    // The plain C locale says ASCII; like Qt, treat it as UTF-8.
    if (norm == "UTF8" || norm.isEmpty() || norm == "ANSIX3.41968" || norm == "ASCII")
        return "utf8";
    return codeset;
}
