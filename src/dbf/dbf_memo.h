// The memo file of a DBF table, read a memo at a time by block number.
//   .fpt (FoxPro): the header gives the block size; each memo starts with
//                  its type (1 text, 0 picture, 2 object) and its length.
//   .dbt (dBase):  blocks of 512 bytes; a dBase III memo ends at the byte
//                  0x1A, a dBase IV one starts with FF FF 08 00 and its length.
// A memo that would reach past the end of the file is an error, so a
// damaged length never makes a large allocation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/error.h"

namespace zurt {

class DbfMemo {
 public:
  // `fox`: the file is an .fpt, else a .dbt.
  static Result<DbfMemo> Open(const std::filesystem::path& path, bool fox);

  // The bytes of the memo at `block`, and in `text` whether they are text.
  // Block 0 is no memo: the empty text.
  Result<std::string> Read(uint64_t block, bool& text);

 private:
  DbfMemo() = default;
  Error fail(const std::string& what) const;
  bool readAt(uint64_t at, char* out, size_t n);

  std::filesystem::path path_;
  std::ifstream file_;
  uint64_t size_ = 0;
  uint64_t blockSize_ = 512;
  bool fox_ = false;
};

}  // namespace zurt
