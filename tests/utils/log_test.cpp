/*
 * Runs the text log writers for real and compares the bytes they leave in ./logs, and often on
 * captured standard output, with the exact expected lines. Each test that writes first moves into
 * a temporary directory of its own, because the writers find logs through the working directory;
 * files must be read back before that move is undone. The clean-up of old logs, the cutting of
 * long texts and the notation for query parameters are checked here too. The echo switch and the
 * held log files belong to the whole process, so a test that changes them must leave them usable
 * for the next.
 */
#include "utils/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"
#include "support/scoped_tz.h"
#include "utils/foreign_text.h"
#include "utils/log_files.h"

namespace zurt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using test::ReadFile;
using test::ScopedCwd;
using test::TempDir;

using test::ScopedTZ;

// A working directory of its own with ./logs in it.
struct LogDirFixture : ::testing::Test {
  // Declared before cwd on purpose: members are destroyed in reverse order, so the stay in the
  // directory ends before the directory object goes.
  TempDir dir{"zt-log"};
  // Optional so that the move can wait until SetUp has created logs.
  std::optional<ScopedCwd> cwd;
  void SetUp() override {
    fs::create_directory(dir.path() / "logs");
    cwd.emplace(dir.path());
  }
  // Computed on each call, not stored: tests change the zone, and the local date in the file name
  // can change with it.
  std::string Today() const { return LocalDate(Clock::now()); }
  std::string LogFile(const std::string& suffix) const { return ReadFile(dir.path() / "logs" / (Today() + suffix)); }
};

using LogWriters = LogDirFixture;

// Replaces the leading "[timestamp]" with "[TS]" after checking its form.
std::string MaskTimestamp(const std::string& line, const std::string& offset) {
  // The offset is spliced in as a piece of regular expression, not as plain text, so a caller must
  // escape a plus sign and may pass a pattern that accepts several offsets.
  std::smatch m;
  std::regex ts(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)" + offset + R"(\])");
  // The returned text can equal no expected line, so the comparison fails and shows the offending
  // line.
  if (!std::regex_search(line, m, ts)) return "bad timestamp: " + line;
  // The match is anchored at the start, so its length is where the rest begins:
  // "[2024-03-07T14:06:00-06:00]" is 27 characters, and the cut falls at 27.
  return "[TS]" + line.substr(m.length(0));
}

TEST_F(LogWriters, EachWriterWritesItsLineToItsFileAndStdout) {
  // In POSIX zone strings the sign counts westward, so XXX6 is six hours behind UTC, with no
  // daylight saving.
  ScopedTZ tz("XXX6");
  const auto gen = ZonedTime::Utc(sys_days{2024y / 3 / 7} + 20h + 5min + 9s);
  // The instant is given in UTC and shown in the local zone: 20:06 becomes 14:06:00-06:00, while
  // gen keeps its Z.
  const auto proc = ZonedTime::Local(sys_days{2024y / 3 / 7} + 20h + 6min);
  struct Case {
    std::function<void()> write;
    std::string suffix;
    std::string want;
  } cases[] = {
      {[] { logError("src/x/y.cpp", "42", "fallo total"); }, ".error.log",
       "[TS] MODULO: src/x/y.cpp | LINEA: 42 | ERROR: fallo total\r\n"},
      {[] { LogService("zurtsync-http", "iniciado"); }, ".services.log",
       "[TS] SERVICE: zurtsync-http | STATUS: iniciado\r\n"},
      {[] { LogProcess("zurtsync-eventos", "detenido", ""); }, ".process.log",
       "[TS] PROCESS: zurtsync-eventos | STATUS: detenido | MSG: \r\n"},
      {[&] { LogEventProcessing("matriz", "remoto", "17", "VENTA", "F-001", gen); }, ".events.remoto.log",
       "[TS] LOCATION: matriz | ID: 17 | TIPOEVENTO: VENTA | REFERENCIA: F-001 | GENERADO: "
       "2024-03-07T20:05:09Z | PROCESANDO...\r\n"},
      {[&] { LogEventProcessed("matriz", "send", "18", "COMPRA", "C-9", gen, proc, 1h + 2min + 3500ms); },
       ".events.send.log",
       "[TS] LOCATION: matriz | ID: 18 | TIPOEVENTO: COMPRA | REFERENCIA: C-9 | GENERADO: 2024-03-07T20:05:09Z | "
       "PROCESADO: 2024-03-07T14:06:00-06:00 | DURACION: 1h2m3.5s\r\n"},
      {[] {
         // The missing second parameter must come out as a bare nil, distinct from a quoted
         // string, and the record ends with an empty line.
         LogErrorQuery(Fail("Error 1062 (23000): Duplicate entry"), "<evento/>", "INSERT INTO `t` VALUES (?, ?)",
                       {"5", std::nullopt}, "mysql");
       },
       ".events.mysql.debug.log",
       "[TS]\r\nQUERY: INSERT INTO `t` VALUES (?, ?)\r\nPARAMS: {\"5\", nil}\r\nXML: <evento/>\r\n"
       "ERROR: Error 1062 (23000): Duplicate entry\r\n\r\n"},
  };
  // Every case has its own suffix and the directory starts empty, so each file holds just the one
  // record its case wrote.
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    c.write();
    std::string out = testing::internal::GetCapturedStdout();
    std::string file = LogFile(c.suffix);
    EXPECT_EQ(out, file) << c.suffix;  // the same bytes to both
    EXPECT_EQ(MaskTimestamp(file, "-06:00"), c.want) << c.suffix;
  }
}

TEST_F(LogWriters, TimestampUsesZAtZeroOffsetAndSignedOffsetsElsewhere) {
  // The second item is a pattern for MaskTimestamp, hence the escaped plus. XXX-5:30 lies east of
  // UTC and prints as +05:30.
  for (auto [tzName, offset] : {std::pair{"UTC0", "Z"}, {"XXX-5:30", "\\+05:30"}, {"XXX6", "-06:00"}}) {
    ScopedTZ tz(tzName);
    CloseLogFiles();  // a fresh file for each zone: the held one is let go first
    // In the first round there is no file yet; fs::remove then returns false and does not throw.
    fs::remove(dir.path() / "logs" / (Today() + ".services.log"));
    testing::internal::CaptureStdout();
    LogService("s", "ok");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(MaskTimestamp(LogFile(".services.log"), offset), "[TS] SERVICE: s | STATUS: ok\r\n") << tzName;
  }
}

TEST_F(LogWriters, LinesAppendAndNeverMixUnderConcurrentWriters) {
  const int threads = 8, perThread = 100;
  // Must stay within the length LogProcess writes uncut, since the check below expects all 3000
  // characters at the end of each line.
  const std::string filler(3000, 'x');
  testing::internal::CaptureStdout();
  std::vector<std::thread> pool;
  // t is captured by value because the loop changes it while threads run; the rest is captured by
  // reference and outlives them thanks to the joins.
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) LogProcess("p" + std::to_string(t), std::to_string(i), filler);
    });
  // All writers must be done before the capture ends and the file is read, or the count would fall
  // short.
  for (auto& th : pool) th.join();
  testing::internal::GetCapturedStdout();
  std::string file = LogFile(".process.log");
  // Split on CR LF; every piece must be one whole line.
  size_t count = 0, pos = 0;
  const std::string tail = " | MSG: " + filler;
  while (pos < file.size()) {
    size_t end = file.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "unterminated line";
    std::string line = file.substr(pos, end - pos);
    ASSERT_EQ(line.find('\n'), std::string::npos);
    // The size bound catches a line swallowed by another. The part before the tail takes at most
    // 52 characters, as in "[2024-03-07T14:06:00-06:00] PROCESS: p7 | STATUS: 99", so 60 leaves a
    // little room, while a second line would add over 3000.
    ASSERT_TRUE(line.starts_with("[") && line.find("] PROCESS: p") != std::string::npos && line.ends_with(tail) &&
                line.size() < tail.size() + 60)
        << line.substr(0, 80);
    ++count;
    pos = end + 2;
  }
  // Whole lines alone would not reveal a lost one; 8 threads of 100 lines must give 800.
  EXPECT_EQ(count, static_cast<size_t>(threads * perThread));
}

TEST(LogFallback, MissingLogDirPrintsOnlyTheOpenError) {
  TempDir dir("zt-log");
  ScopedCwd cwd(dir.path());
  testing::internal::CaptureStdout();
  LogService("zurtsync", "iniciado");
  std::string out = testing::internal::GetCapturedStdout();
  // regex_match must cover the entire output and the dot does not match a newline, so a second
  // line of any kind fails the test.
  EXPECT_TRUE(std::regex_match(
      out, std::regex(R"(==slog== Error al abrir archivo de log open \./logs/\d{4}-\d\d-\d\d\.services\.log: .+\n)")))
      << out;
  EXPECT_EQ(out.find("SERVICE"), std::string::npos);
  // A writer reports the missing directory but does not create it; that is left to EnsureLogDir.
  EXPECT_FALSE(fs::exists(dir.path() / "logs"));
}

// A routine's progress line travels with the event log's echo, and is
// printed whatever becomes of the echo.
TEST(LogEvents, AProgressLineGoesOutJustBeforeTheEchoAndAloneWhenNothingIsEchoed) {
  TempDir dir("zt-log");
  ScopedCwd cwd(dir.path());
  const std::string progress = "[matriz] Procesando Evento Remoto: 17\n";
  const auto gen = ZonedTime::Utc(sys_days{2024y / 3 / 7});
  auto print = [&] {
    testing::internal::CaptureStdout();
    LogEventProcessing("matriz", "remoto", "17", "VENTA", "F-001", gen, progress);
    return testing::internal::GetCapturedStdout();
  };
  const fs::path file = dir.path() / "logs" / (LocalDate(Clock::now()) + ".events.remoto.log");

  std::string missingDir = print();
  // The progress line comes out even when the log cannot be opened, and ahead of the error.
  EXPECT_TRUE(missingDir.starts_with(progress + "==slog== Error al abrir archivo de log ")) << missingDir;

  EnsureLogDir();
  std::string echoed = print();
  // The equality also shows that the progress text goes to standard output only and not into the
  // file.
  EXPECT_EQ(echoed, progress + ReadFile(file));

  const std::string oneLine = ReadFile(file);
  SetLogEcho(false);
  std::string quiet = print();
  // Switched back on at once, as later tests in the same process compare the echo.
  SetLogEcho(true);
  EXPECT_EQ(quiet, progress);
  // Both calls pass the same arguments and the timestamp has a fixed width, so the second line is
  // as long as the first.
  EXPECT_EQ(ReadFile(file).size(), 2 * oneLine.size()) << "the line still reaches its file";
}

// A full disk: the files open but take nothing. An error line still
// reaches standard error; other kinds stay on standard output only.
TEST(LogFallback, AnErrorLineTheFullLogCannotTakeGoesToStandardError) {
  TempDir dir("zt-log");
  ScopedCwd cwd(dir.path());
  EnsureLogDir();
  const std::string date = LocalDate(Clock::now());
  // On Linux /dev/full opens normally but each write to it fails with ENOSPC, which reaches the
  // write failure without an open error.
  for (const char* kind : {".error.log", ".services.log"})
    fs::create_symlink("/dev/full", dir.path() / "logs" / (date + kind));

  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  logError("modulo.cpp", "12", "disco lleno");
  LogService("zurtsync", "iniciado");
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();

  // Matching the whole of standard error also proves that the failed services line left nothing
  // there.
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(==slog== No se pudo escribir en el log de errores: \[[^\]]+\] )"
                                               R"(MODULO: modulo\.cpp \| LINEA: 12 \| ERROR: disco lleno\r\n)")))
      << err;
  EXPECT_NE(out.find("SERVICE: zurtsync"), std::string::npos);
}

TEST(LogFallback, EnsureLogDirCreatesOnlyWhenMissing) {
  TempDir dir("zt-log");
  ScopedCwd cwd(dir.path());
  EnsureLogDir();
  EXPECT_TRUE(fs::is_directory(dir.path() / "logs"));
  // The marker file shows that a second call leaves an existing directory and its contents alone.
  test::WriteFile(dir.path() / "logs" / "keep.log", "k");
  EnsureLogDir();
  EXPECT_EQ(ReadFile(dir.path() / "logs" / "keep.log"), "k");

  TempDir other("zt-log");
  ScopedCwd cwd2(other.path());
  test::WriteFile(other.path() / "logs", "not a directory");
  EnsureLogDir();  // must not throw
  EXPECT_TRUE(fs::is_regular_file(other.path() / "logs"));
}

TEST(LogParams, LiteralNotation) {
  struct Case {
    SqlParams params;
    // The last case joins two kinds of literal: in the raw one \xc0 is four visible characters, in
    // the ordinary one \xf0 is a single byte that must pass through unchanged.
    std::string want;
  } cases[] = {
      {{}, "{}"},
      {{"5", "10.00", std::nullopt}, R"({"5", "10.00", nil})"},
      {{""}, R"({""})"},
      {{"dijo \"hola\"\\ \n\r\t"}, R"({"dijo \"hola\"\\ \n\r\t"})"},
      {{"café ñandú €"}, "{\"café ñandú €\"}"},
      {{std::string("a\x01\x7f\xff", 4)}, R"({"a\x01\x7f\xff"})"},
      // Overlong forms and surrogates are bytes, not characters; a 4-byte character is kept.
      {{"\xc0\xaf\xed\xa0\x80\xf0\x9f\x98\x80"},
       R"({"\xc0\xaf\xed\xa0\x80)"
       "\xf0\x9f\x98\x80\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatParams(c.params), c.want);
}

TEST(CutForeign, AFitsWholeALongerTextKeepsItsHeadOnACharacterBoundaryAndItsSize) {
  struct Case {
    std::string text;
    // Bounds the head that is kept, not the result: the mark is added on top and gives the size of
    // the original. For "aññ" at 4, the fourth byte is half of the second ñ, so three bytes stay
    // and the mark says 5.
    size_t limit;
    std::string want;
  } cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd...[cortado: 5 bytes]"},
      // "ñ" is two bytes: a cut through one keeps the character before it.
      {"aññ", 4, "añ...[cortado: 5 bytes]"},
      {"ññ", 3, "ñ...[cortado: 4 bytes]"},
      // Bytes that are not UTF-8 are cut where they fall.
      {std::string(8, '\x80'), 4, std::string(4, '\x80') + "...[cortado: 8 bytes]"},
  };
  for (const auto& c : cases) EXPECT_EQ(CutForeign(c.text, c.limit), c.want) << c.text;
}

TEST_F(LogWriters, LinesQuoteAtMostTheBoundOfAnOutsideText) {
  const std::string huge(10'000'000, 't');
  logError("src/x.cpp", "1", "hora de evento invalida: " + huge);
  const std::string error = LogFile(".error.log");
  // The 200 bytes leave room for the timestamp, the field names and the mark.
  EXPECT_LT(error.size(), kMessageTextLimit + 200);
  // The cut applies to the whole message, so its 25-byte introduction is counted with the ten
  // million.
  EXPECT_NE(error.find("...[cortado: 10000025 bytes]\r\n"), std::string::npos);

  LogService("zurtsync-eventos", huge);
  LogProcess("zurtsync-eventos", "detenido", huge);
  for (const char* file : {".services.log", ".process.log"}) {
    EXPECT_LT(LogFile(file).size(), kMessageTextLimit + 200) << file;
    EXPECT_NE(LogFile(file).find("...[cortado: 10000000 bytes]\r\n"), std::string::npos) << file;
  }

  // The same text serves as type and as reference; each is cut on its own, so two marks are
  // expected.
  LogEventProcessing("matriz", "remoto", "7", huge, huge, ZonedTime::Zero());
  const std::string events = LogFile(".events.remoto.log");
  EXPECT_LT(events.size(), 2 * kForeignTextLimit + 300);
  const std::string mark = "...[cortado: 10000000 bytes]";
  const size_t at = events.find(mark);
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(events.find(mark, at + 1), std::string::npos);  // the type and the reference
}

TEST_F(LogWriters, ADebugRecordIsWrittenOncePerDocumentAndErrorTextAndCutsTheDocument) {
  const std::string value(2'000'000, 'v');
  const std::string doc = "<event>" + value + "</event>";
  const Error dup = Fail("Error 1062 (23000): Duplicate entry '77' for key 'PRIMARY'");
  // Returns the size of the file after the call, so an unchanged size means that no record was
  // added.
  auto record = [&](const std::string& xml, const Error& err) {
    LogErrorQuery(err, xml, "INSERT INTO `clientes` SET `nombre` = ?;", {value}, "mysql");
    return LogFile(".events.mysql.debug.log").size();
  };

  const size_t first = record(doc, dup);
  const std::string text = LogFile(".events.mysql.debug.log");
  // One document limit plus two foreign text limits cover the cut document and value, with 500
  // bytes for the rest.
  EXPECT_LT(first, kLoggedDocumentLimit + 2 * kForeignTextLimit + 500);
  EXPECT_NE(text.find("...[cortado: 2000015 bytes]\r\nERROR: "), std::string::npos);          // the document
  EXPECT_NE(text.find("...[cortado: 2000000 bytes]\"}\r\nXML: <event>"), std::string::npos);  // its value
  // The retries of the same failure add nothing; another error, or another
  // document, is a record of its own.
  for (int retry = 0; retry < 4; ++retry) EXPECT_EQ(record(doc, dup), first);
  const size_t otherError = record(doc, Fail("Error 1406 (22001): Data too long for column 'nombre'"));
  EXPECT_GT(otherError, first);
  // The added space lies far beyond the part of the document that is logged, so telling documents
  // apart cannot rest on that part alone.
  const size_t otherDocument = record(doc + " ", dup);
  EXPECT_GT(otherDocument, otherError);

  // The hour's repeats are counted in one line.
  FlushDebugRecordRepeats(std::chrono::steady_clock::now() + 61min);
  // Only what the flush appended is left. The two later records were never repeated, so they add
  // no line; the 4 are the retries of the first.
  const std::string counted = LogFile(".events.mysql.debug.log").substr(otherDocument);
  // The pattern accepts any offset because this test sets no zone. The hash is copied from the
  // line itself, so its position and its 16 characters are checked, not its value.
  EXPECT_EQ(MaskTimestamp(counted, "[^\\]]*"),
            "[TS] REPETIDO: 4 veces en la ultima hora el mismo error con el mismo evento | XML: 2000015 bytes, hash " +
                counted.substr(counted.find("hash ") + 5, 16) + " | ERROR: " + dup.message() + "\r\n");
}

using DebugLogsTest = LogDirFixture;

TEST_F(DebugLogsTest, RemovesFilesAtLeast72DaysOldAtAnyDepthButNoDirectory) {
  const fs::path logs = dir.path() / "logs";
  fs::create_directories(logs / "sub" / "deeper");
  fs::create_directories(logs / "olddir");
  // Taken before DebugLogs runs, so a file dated exactly at the limit has reached 72 days by then,
  // while young.log has one second to spare.
  const auto limit = fs::file_time_type::clock::now() - hours(72 * 24);
  struct File {
    fs::path path;
    fs::file_time_type mtime;
    bool kept;
  } files[] = {
      {logs / "2024-01-01.error.log", limit, false},
      {logs / "young.log", limit + 1s, true},
      {logs / "sub" / "old.txt", limit - 24h, false},
      {logs / "sub" / "deeper" / "old.bin", limit, false},
      {logs / "sub" / "deeper" / "new.log", fs::file_time_type::clock::now(), true},
  };
  for (const auto& f : files) {
    test::WriteFile(f.path, "x");
    // Set after the write, which would otherwise stamp the file with the present time.
    fs::last_write_time(f.path, f.mtime);
  }
  // Directories are dated last because creating files in them renews their time. Both are far past
  // the limit, so only their being directories can save them.
  fs::last_write_time(logs / "olddir", limit - 1000h);
  fs::last_write_time(logs / "sub" / "deeper", limit - 1000h);

  DebugLogs();

  for (const auto& f : files) EXPECT_EQ(fs::exists(f.path), f.kept) << f.path;
  EXPECT_TRUE(fs::is_directory(logs / "olddir"));
  EXPECT_TRUE(fs::is_directory(logs / "sub" / "deeper"));
}

TEST(DebugLogsMissing, NoLogDirIsSilent) {
  TempDir dir("zt-log");
  ScopedCwd cwd(dir.path());
  testing::internal::CaptureStdout();
  // A missing directory means nothing to clean, so unlike the writers it prints no open error.
  DebugLogs();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace zurt
