// What the benchmark programs share about their surroundings: the MariaDB
// that bench/run starts (named by the ZURT_TEST_MYSQL_* variables) and whole
// files read and written at once.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct BenchMysql {
  std::string host, port, user, password;
};

inline BenchMysql BenchMysqlFromEnv() {
  auto get = [](const char* k, const char* d) {
    const char* v = std::getenv(k);
    return std::string(v ? v : d);
  };
  return {get("ZURT_TEST_MYSQL_HOST", "127.0.0.1"), get("ZURT_TEST_MYSQL_PORT", "3306"),
          get("ZURT_TEST_MYSQL_USER", "root"), get("ZURT_TEST_MYSQL_PASSWORD", "")};
}

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteAll(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}
