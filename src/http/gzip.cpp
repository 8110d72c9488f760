#include "http/gzip.h"

#include <zlib.h>

namespace zurt {

namespace {
// Bodies are a few MiB at most; zlib counts a single call's bytes in 32 bits.
constexpr size_t kMaxGzipInput = size_t{1} << 30;
}  // namespace

Result<std::string> GzipCompress(std::string_view data) {
  if (data.size() > kMaxGzipInput) return Fail("gzip: cuerpo de mas de 1 GiB");
  z_stream z{};
  // 15 window bits plus 16: a gzip header and trailer instead of zlib's.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail("gzip: no es posible iniciar la compresion");
  }
  // With deflateBound's room (plus the gzip header's) one call finishes.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const uLong written = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return Fail("gzip: la compresion fallo");
  out.resize(written);
  return out;
}

}  // namespace zurt
