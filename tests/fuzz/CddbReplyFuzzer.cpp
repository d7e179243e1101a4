// A title server's reply as the client reads it: the reply code, the entry's titles (at most 99
// track titles, in one pass over the text), the disc title split into artist and title, in both
// of the server's text encodings. Any bytes must end in a result, never a crash or a hang.
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "burner/cddb/CDDB.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // Three characters read as a number: "-10" is -10, which the client takes for no success
  // like any code outside 200-299; only a value three characters cannot hold is a fault.
  const int code = orv::cddb::ReplyCode(bytes);
  if (code < -99 || code > 999) std::abort();
  for (const QString& text : {QString::fromUtf8(bytes), QString::fromLatin1(bytes)}) {
    const orv::cddb::TEntryTitles titles = orv::cddb::ParseEntryTitles(text, 99);
    if (titles.TrackTitles.size() > 99) std::abort();
    QString artist, title;
    orv::cddb::SplitDiscTitle(titles.DiscTitle, artist, title);
    if (artist.size() > titles.DiscTitle.size() || title.size() > titles.DiscTitle.size()) std::abort();
    (void)orv::cddb::ExtractValue(text, QStringLiteral("DTITLE="));
  }
  return 0;
}
