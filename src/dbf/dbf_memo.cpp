/*
 * Turns a block number into the bytes of one memo. Open settles the block size from the header,
 * and Read multiplies by it to find the memo, then follows a length prefix or scans for a
 * terminator. Reads go through readAt, which moves the one stream of the object, so calls on the
 * same DbfMemo must not overlap.
 */
#include "dbf/dbf_memo.h"

#include <algorithm>

namespace zurt {
namespace {

uint32_t bigEndian32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint32_t littleEndian32(const unsigned char* p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

}  // namespace

Result<DbfMemo> DbfMemo::Open(const std::filesystem::path& path, bool fox) {
  DbfMemo memo;
  memo.path_ = path;
  memo.fox_ = fox;
  memo.file_.open(path, std::ios::binary);
  if (!memo.file_) return Fail(path.string() + ": no se pudo abrir el archivo de memos");
  std::error_code ec;
  memo.size_ = std::filesystem::file_size(path, ec);
  if (ec) return Fail(path.string() + ": " + ec.message());
  unsigned char header[32] = {};
  if (memo.size_ < sizeof header || !memo.readAt(0, reinterpret_cast<char*>(header), sizeof header))
    return memo.fail("el encabezado esta incompleto");
  if (fox) {
    // High byte first, unlike the dBase IV size below: bytes 00 40 give 64.
    memo.blockSize_ = uint64_t{header[6]} << 8 | header[7];
  } else if (header[16] == 0x03 || header[16] == 0x00) {
    memo.blockSize_ = 512;  // dBase III: fixed blocks
  } else {
    memo.blockSize_ = uint64_t{header[20]} | uint64_t{header[21]} << 8;  // dBase IV
  }
  if (memo.blockSize_ == 0) return memo.fail("el tamaño de bloque es 0");
  return memo;
}

Error DbfMemo::fail(const std::string& what) const { return Fail(path_.string() + ": " + what); }

// The clear comes first because a short read leaves the stream failed, and the next seek would
// then fail too.
bool DbfMemo::readAt(uint64_t at, char* out, size_t n) {
  file_.clear();
  file_.seekg(static_cast<std::streamoff>(at));
  file_.read(out, static_cast<std::streamsize>(n));
  return file_.gcount() == static_cast<std::streamsize>(n);
}

Result<std::string> DbfMemo::Read(uint64_t block, bool& text) {
  text = true;
  if (block == 0) return std::string();
  const uint64_t at = block * blockSize_;
  const std::string where = "el memo del bloque " + std::to_string(block);
  // The second test catches a product that wrapped: with blocks of 512, block 2^55 gives offset 0,
  // which the first test alone would accept.
  if (at >= size_ || block > size_) return fail(where + " esta fuera del archivo");
  unsigned char head[8] = {};
  const bool haveHead = at + 8 <= size_ && readAt(at, reinterpret_cast<char*>(head), 8);
  uint64_t start = at, length = 0;
  if (fox_) {
    if (!haveHead) return fail(where + " esta incompleto");
    text = bigEndian32(head) == 1;
    start = at + 8;
    length = bigEndian32(head + 4);
  } else if (haveHead && head[0] == 0xFF && head[1] == 0xFF && head[2] == 0x08 && head[3] == 0x00) {
    start = at + 8;
    const uint32_t total = littleEndian32(head + 4);  // counts the 8 bytes of the header
    // A total of 20 leaves 12 bytes of memo; one below 8 gives an empty memo instead of wrapping
    // around.
    length = total < 8 ? 0 : total - 8;
  } else {
    // dBase III: up to the first 0x1A, read a block at a time.
    std::string out;
    std::string chunk(static_cast<size_t>(std::min<uint64_t>(blockSize_, size_ - at)), '\0');
    for (uint64_t pos = at; pos < size_;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size_ - pos));
      if (!readAt(pos, chunk.data(), n)) return fail(where + " no se pudo leer");
      const size_t end = chunk.find('\x1A');
      // With no terminator in the chunk, find returns npos, which is never below n, so the whole
      // chunk is kept.
      if (end < n) return out.append(chunk, 0, end);
      out.append(chunk, 0, n);
      pos += n;
    }
    return out;  // no terminator before the end of the file: the memo runs to it
  }
  // Both length-prefixed forms had a full header, so start is at most size_ and the subtraction
  // cannot wrap. It must precede the allocation: in a 1000-byte file with start 520, 480 passes
  // and 481 fails.
  if (length > size_ - start)
    return fail(where + " dice medir " + std::to_string(length) + " bytes y el archivo es mas corto");
  std::string out(static_cast<size_t>(length), '\0');
  if (length > 0 && !readAt(start, out.data(), out.size())) return fail(where + " no se pudo leer");
  return out;
}

}  // namespace zurt
