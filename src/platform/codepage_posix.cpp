// Code-page conversion through iconv (codepage.h).
#include <iconv.h>

#include <cerrno>

#include "platform/codepage.h"

namespace zurt {
namespace {

// The iconv descriptor for CPnnn to UTF-8; (iconv_t)-1 when iconv lacks it.
iconv_t openFrom(unsigned codePage) { return iconv_open("UTF-8", ("CP" + std::to_string(codePage)).c_str()); }

}  // namespace

bool CodePageKnown(unsigned codePage) {
  iconv_t cd = openFrom(codePage);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

Result<std::string> CodePageToUtf8(unsigned codePage, std::string_view bytes) {
  iconv_t cd = openFrom(codePage);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return Fail("pagina de codigos " + std::to_string(codePage) + " desconocida");
  std::string out;
  char buffer[1024];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* to = buffer;
    size_t toLeft = sizeof buffer;
    size_t done = iconv(cd, &in, &inLeft, &to, &toLeft);
    out.append(buffer, to);
    if (done != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // An undefined byte (EILSEQ) or a lead byte without its trail (EINVAL).
    out += "\xEF\xBF\xBD";
    ++in;
    --inLeft;
  }
  iconv_close(cd);
  return out;
}

}  // namespace zurt
