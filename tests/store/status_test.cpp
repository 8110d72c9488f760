// The sync status document and its file.
#include "store/status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "support/test_env.h"
#include "utils/clock.h"

namespace zurt {
namespace {

namespace fs = std::filesystem;

// Gives each test a temp directory of its own, with the logs and status folders made before any
// status is opened, so one test cannot read the document another left.
class StatusTest : public ::testing::Test {
 protected:
  StatusTest() {
    fs::create_directories(dir.path() / "logs");
    fs::create_directories(dir.path() / "status");
  }

  // The name as OpenStatus takes it, with no extension; the document itself is at File(), which is
  // this name plus ".json".
  std::string Name() const { return (dir.path() / "status" / "Centro").string(); }
  fs::path File() const { return Name() + ".json"; }
  // parse throws on malformed text, so a half-written file fails the test that reads it instead of
  // comparing as some empty value.
  nlohmann::json FileJSON() const { return nlohmann::json::parse(test::ReadFile(File())); }
  void WriteStatusFile(const std::string& text) const { test::WriteFile(File(), text); }

  // Must stay declared before cwd: members are built in this order and destroyed in reverse, so
  // cwd can use dir.path() and is gone before the directory is.
  test::TempDir dir{"status"};
  test::ScopedCwd cwd{dir.path()};  // error-log lines land here
};

// Checks the shape only, with whole seconds: "2024-05-01T10:20:30-06:00" passes, while "" and a
// fraction such as "10:20:30.5Z" do not. The type is tested first because get<std::string>()
// throws on a non-string.
bool IsRFC3339(const nlohmann::json& v) {
  static const std::regex re(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
  return v.is_string() && std::regex_match(v.get<std::string>(), re);
}

TEST_F(StatusTest, ReadsIdsFromTheFileByTheirJSONType) {
  // The received success id is compared as text, the two failure ids as integers, and the same
  // number can differ between them: 12.7 reads as "13" for the first but as 12 for a failure. An
  // id that is a JSON string or a boolean counts as absent, giving "" or 0. Keys match whatever
  // their case. 9007199254740993 is 2^53 + 1, which a double cannot hold, so that row fails if a
  // whole id ever passes through floating point.
  struct Case {
    std::string file;
    std::string lastReceived;
    int64_t failProcessed, failReceived;
  } cases[] = {
      {R"({"received":{"success":{"id":1234}}})", "1234", 0, 0},
      {R"({"received":{"success":{"id":"1234"}}})", "", 0, 0},
      {R"({"received":{"success":{"id":12.7},"failure":{"id":8.9}},"sent":{"failure":{"id":12.7}}})", "13", 12, 8},
      {R"({"received":{"success":{"id":1e3},"failure":{"id":"5"}},"sent":{"failure":{"id":true}}})", "1000", 0, 0},
      {R"({"Received":{"SUCCESS":{"Id":77}},"SENT":{"Failure":{"ID":9}}})", "77", 9, 0},
      {R"({"sent":{}})", "", 0, 0},
      {R"({"received":{"success":{"id":9007199254740993}}})", "9007199254740993", 0, 0},
  };
  for (const auto& c : cases) {
    WriteStatusFile(c.file);
    // A new object for each row, so nothing read from the previous row's file can satisfy this
    // one.
    status st;
    ASSERT_TRUE(st.OpenStatus(Name()).ok()) << c.file;
    EXPECT_EQ(st.GetLastReceivedID(), c.lastReceived) << c.file;
    EXPECT_EQ(st.GetLastFailProcessedID(), c.failProcessed) << c.file;
    EXPECT_EQ(st.GetLastFailReceivedID(), c.failReceived) << c.file;
    EXPECT_EQ(test::ReadFile(File()), c.file) << "a readable file is not rewritten at open";
  }
}

// The HTTP worker shows what the engine, another process, wrote last.
TEST_F(StatusTest, CurrentJSONFollowsTheFileAndFallsBackToMemory) {
  status shown;
  ASSERT_TRUE(shown.OpenStatus(Name()).ok());
  // Two objects on one file stand in for the two processes. The first open creates the document,
  // this one reads it, and from here on only engine writes.
  status engine;
  ASSERT_TRUE(engine.OpenStatus(Name()).ok());
  EXPECT_TRUE(engine.SetSentSuccess(8).ok());
  EXPECT_TRUE(engine.SetReceivedFailure(31, "MYSQL: roto eventID remote: 31").ok());
  // GetJSON answers from the memory of shown, which has not seen the engine's write;
  // GetCurrentJSON below reads the file again and does see it.
  EXPECT_EQ(shown.GetJSON()["sent"]["success"]["id"], 0);
  nlohmann::json now = shown.GetCurrentJSON();
  EXPECT_EQ(now, engine.GetJSON());
  StatusSection received = ReadStatusSection(now, "received");
  EXPECT_EQ(received.FailureID, 31);
  EXPECT_EQ(received.FailureDescription, "MYSQL: roto eventID remote: 31");
  EXPECT_TRUE(IsRFC3339(received.FailureDateTime));

  fs::remove(File());
  // With no file to read, the answer is what shown itself holds, still with the zeros from its
  // open, and not the engine's last values.
  EXPECT_EQ(shown.GetCurrentJSON(), shown.GetJSON());
}

TEST_F(StatusTest, SetReceivedSuccessOverridesTheFileValue) {
  // "antes" is not a timestamp, so the format check further down passes only if the setter
  // replaced the datetime together with the id.
  WriteStatusFile(R"({"received":{"success":{"id":1234,"datetime":"antes"}},"extra":{"x":1}})");
  status st;
  ASSERT_TRUE(st.OpenStatus(Name()).ok());

  EXPECT_TRUE(st.SetReceivedSuccess(1300).ok());

  EXPECT_EQ(st.GetLastReceivedID(), "1300");
  nlohmann::json file = FileJSON();
  EXPECT_EQ(file["received"]["success"]["id"], 1300);
  EXPECT_TRUE(IsRFC3339(file["received"]["success"]["datetime"])) << file.dump();
  EXPECT_EQ(file["extra"]["x"], 1) << "values read from the file are kept";
  EXPECT_EQ(file, st.GetJSON());
}

TEST_F(StatusTest, UnusableFileIsReplacedByTheFreshDocument) {
  const nlohmann::json fresh = nlohmann::json::parse(R"({
    "received": {"failure": {"datetime": "", "description": "", "id": 0}, "success": {"datetime": "", "id": 0}},
    "sent":     {"failure": {"datetime": "", "description": "", "id": 0}, "success": {"datetime": "", "id": 0}}})");
  // A truncated object, an empty file, valid JSON that is not an object (an array, then null) and,
  // for nullptr, no file at all. The list type is spelled out because literals and nullptr have no
  // common type to deduce.
  for (const char* content : std::initializer_list<const char*>{"{\"sent\": {", "", "[1,2]", "null", nullptr}) {
    if (content != nullptr) {
      WriteStatusFile(content);
    } else {
      fs::remove(File());
    }
    status st;
    ASSERT_TRUE(st.OpenStatus(Name()).ok());
    EXPECT_EQ(FileJSON(), fresh) << (content ? content : "(no file)");
    EXPECT_EQ(st.GetJSON(), fresh);
    // The fresh document holds a numeric 0, so the text is "0"; a readable file that lacks the id
    // gives "" instead, as the first test shows.
    EXPECT_EQ(st.GetLastReceivedID(), "0");
  }
  // Two blanks per level.
  std::string text = test::ReadFile(File());
  // rfind with position 0 is a "starts with" check. It runs on the file written by the last round,
  // the one that began with no file.
  EXPECT_EQ(text.rfind("{\n  \"received\": {\n    \"failure\": {\n      \"datetime\": \"\",", 0), 0u) << text;
}

TEST_F(StatusTest, OpenFailsWhenTheFreshDocumentCannotBeWritten) {
  status st;
  // The parent folder is missing, and opening neither creates it nor hides the failed write.
  Error err = st.OpenStatus((dir.path() / "no-such-dir" / "Centro").string());
  EXPECT_FALSE(err.ok());
}

TEST_F(StatusTest, FailureIsRecordedAndCleared) {
  using Setter = Error (status::*)(int64_t, const std::string&);
  // Member pointers run the same steps over both sections. Note the pairing: the failure under
  // "sent" is read back by GetLastFailProcessedID.
  struct Case {
    Setter set;
    const char* section;
    int64_t (status::*get)() const;
  } cases[] = {
      {&status::SetSentFailure, "sent", &status::GetLastFailProcessedID},
      {&status::SetReceivedFailure, "received", &status::GetLastFailReceivedID},
  };
  for (const auto& c : cases) {
    status st;
    ASSERT_TRUE(st.OpenStatus(Name()).ok());

    EXPECT_TRUE((st.*c.set)(57, "fallo <tabla> & cxc").ok());
    nlohmann::json failure = FileJSON()[c.section]["failure"];
    EXPECT_EQ(failure["id"], 57);
    EXPECT_TRUE(IsRFC3339(failure["datetime"])) << failure.dump();
    EXPECT_EQ(failure["description"], "fallo <tabla> & cxc");
    EXPECT_EQ((st.*c.get)(), 57);
    EXPECT_NE(test::ReadFile(File()).find(R"(fallo \u003ctabla\u003e \u0026 cxc)"), std::string::npos);

    // Id 0 with an empty description is how a failure is cleared: the datetime is emptied too, not
    // stamped with the current time.
    EXPECT_TRUE((st.*c.set)(0, "").ok());
    failure = FileJSON()[c.section]["failure"];
    EXPECT_EQ(failure, nlohmann::json({{"id", 0}, {"datetime", ""}, {"description", ""}}));
    EXPECT_EQ((st.*c.get)(), 0);
  }
}

TEST_F(StatusTest, InvalidUtf8InADescriptionStillWritesValidJSON) {
  status st;
  ASSERT_TRUE(st.OpenStatus(Name()).ok());
  // The bytes ff and fe never occur in UTF-8, and the JSON library throws by default when it dumps
  // them. Each bad byte becomes one U+FFFD (ef bf bd), so two bytes give two marks and the words
  // around them survive.
  EXPECT_TRUE(st.SetSentFailure(4, "clave \xff\xfe rota").ok());
  EXPECT_EQ(FileJSON()["sent"]["failure"]["description"], "clave \xEF\xBF\xBD\xEF\xBF\xBD rota");
}

TEST_F(StatusTest, GetJSONIsACopy) {
  status st;
  ASSERT_TRUE(st.OpenStatus(Name()).ok());
  // Taken before the set on purpose: a reference into the live document would show 5 below instead
  // of 0.
  nlohmann::json copy = st.GetJSON();
  EXPECT_TRUE(st.SetSentSuccess(5).ok());
  EXPECT_EQ(copy["sent"]["success"]["id"], 0);
  EXPECT_EQ(st.GetJSON()["sent"]["success"]["id"], 5);
}

TEST_F(StatusTest, AFailedWriteLeavesThePreviousFileWhole) {
  WriteStatusFile(R"({"received":{"success":{"id":10}}})");
  // A temp file left by a writer that died before its rename.
  test::WriteFile(File().string() + ".tmp1", "{\"received\": {\"succ");
  status st;
  ASSERT_TRUE(st.OpenStatus(Name()).ok());
  EXPECT_EQ(st.GetLastReceivedID(), "10");
  const std::string before = test::ReadFile(File());

  // Block the temp file so the next write stops before its rename.
  fs::path blocker = File().string() + ".tmp";
  // A directory under the temp file's name cannot be opened for writing, so the write stops while
  // the real file still holds 10.
  fs::create_directory(blocker);
  EXPECT_FALSE(st.SetReceivedSuccess(11).ok()) << "the caller learns the file is behind";
  EXPECT_EQ(test::ReadFile(File()), before);
  EXPECT_EQ(st.GetLastReceivedID(), "11") << "the value stays set in memory";
  EXPECT_FALSE(st.WritePending().ok());
  EXPECT_EQ(test::ReadFile(File()), before);

  fs::remove(blocker);
  EXPECT_TRUE(st.WritePending().ok());
  EXPECT_EQ(FileJSON()["received"]["success"]["id"], 11) << "the pending write carries the earlier value";
  EXPECT_TRUE(st.WritePending().ok()) << "nothing left to write";
  // A write carries the whole document, so recording a failure under "sent" must leave the
  // received id at 11.
  EXPECT_TRUE(st.SetSentFailure(3, "x").ok());
  nlohmann::json file = FileJSON();
  EXPECT_EQ(file["received"]["success"]["id"], 11);
  EXPECT_EQ(file["sent"]["failure"]["id"], 3);
}

TEST_F(StatusTest, EverySetReplacesTheFileAndFlushPutsTheLatestOnDisk) {
  status st;
  ASSERT_TRUE(st.OpenStatus(Name()).ok());
  EXPECT_TRUE(st.Flush().ok());  // the fresh document is on disk already

  ASSERT_TRUE(st.SetReceivedSuccess(5).ok());
  EXPECT_EQ(FileJSON()["received"]["success"]["id"], 5) << "replaced at once, not at the flush";
  EXPECT_TRUE(st.Flush().ok());

  // A flush that cannot reach the file is reported; the next one catches up.
  ASSERT_TRUE(st.SetReceivedSuccess(6).ok());
  // Takes the file away between the write and the flush, leaving the flush nothing to sync at that
  // path. The error it returns must also appear in the day's error log.
  fs::remove(File());
  Error err = st.Flush();
  EXPECT_FALSE(err.ok());
  EXPECT_NE(test::ReadFile(dir.path() / "logs" / (LocalDate(Clock::now()) + ".error.log")).find(err.message()),
            std::string::npos);
  ASSERT_TRUE(st.SetReceivedSuccess(7).ok());
  EXPECT_TRUE(st.Flush().ok());
  EXPECT_EQ(FileJSON()["received"]["success"]["id"], 7);
}

// The engine's successes reach the file at the next write, whatever makes
// it: a success once the hold has passed, a failure record, WritePending or
// Flush. What is in memory is always the latest.
TEST_F(StatusTest, HeldSuccessesReachTheFileAtTheNextWrite) {
  status st;
  ASSERT_TRUE(st.OpenStatus(Name()).ok());  // the fresh document: a write
  // An hour is far longer than the test runs, so each write seen below comes from the call being
  // tested and not from the hold running out.
  st.HoldSuccessesFor(std::chrono::hours(1));
  ASSERT_TRUE(st.SetReceivedSuccess(5).ok());
  ASSERT_TRUE(st.SetReceivedSuccess(6).ok());
  EXPECT_EQ(FileJSON()["received"]["success"]["id"], 0) << "held";
  EXPECT_EQ(st.GetJSON()["received"]["success"]["id"], 6);
  ASSERT_TRUE(st.SetReceivedFailure(0, "").ok());  // the end of a batch
  EXPECT_EQ(FileJSON()["received"]["success"]["id"], 6);

  ASSERT_TRUE(st.SetSentSuccess(7).ok());
  EXPECT_EQ(FileJSON()["sent"]["success"]["id"], 0);
  ASSERT_TRUE(st.WritePending().ok());
  EXPECT_EQ(FileJSON()["sent"]["success"]["id"], 7);
  ASSERT_TRUE(st.SetSentSuccess(8).ok());
  ASSERT_TRUE(st.Flush().ok());
  EXPECT_EQ(FileJSON()["sent"]["success"]["id"], 8);

  // The last write was the flush above, so after sleeping 40 ms a hold of 30 ms is over and this
  // success goes straight to the file.
  st.HoldSuccessesFor(std::chrono::milliseconds(30));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  ASSERT_TRUE(st.SetSentSuccess(9).ok());
  EXPECT_EQ(FileJSON()["sent"]["success"]["id"], 9) << "the hold had passed";
}

// Between flushes the writes go through files kept open; what someone else
// does to the file in the meantime is still met as by a first write.
TEST_F(StatusTest, WritesBetweenFlushesMeetWhatWasDoneToTheFileMeanwhile) {
  status st;
  ASSERT_TRUE(st.OpenStatus(Name()).ok());
  ASSERT_TRUE(st.SetReceivedSuccess(5).ok());
  ASSERT_TRUE(st.SetReceivedSuccess(6).ok());

  // The content grows past a block and shrinks again: never a tail of an older version.
  ASSERT_TRUE(st.SetReceivedFailure(6, std::string(5000, 'x')).ok());
  EXPECT_EQ(FileJSON()["received"]["failure"]["description"].get<std::string>().size(), 5000u);
  for (int64_t id : {6, 7}) {  // the second lands in the file that held the long text
    ASSERT_TRUE(st.SetReceivedSuccess(id).ok());
    ASSERT_TRUE(st.SetReceivedFailure(0, "").ok());
    EXPECT_EQ(FileJSON()["received"]["failure"]["description"], "");  // a tail left behind would not parse
  }

  // Another file renamed into its place is replaced, and stays replaced.
  test::WriteFile(File().string() + ".otro", R"({"received":{"success":{"id":99}}})");
  // The rename puts a different file under the same path, so a writer that kept using its open
  // handle would update a file nobody can reach by name. The second set checks that the path is
  // still right after the replacement.
  fs::rename(File().string() + ".otro", File());
  ASSERT_TRUE(st.SetReceivedSuccess(8).ok());
  EXPECT_EQ(FileJSON()["received"]["success"]["id"], 8);
  ASSERT_TRUE(st.SetReceivedSuccess(9).ok());
  EXPECT_EQ(FileJSON()["received"]["success"]["id"], 9);

  // Removed: written again. Something that is not a file in its place: the write fails.
  fs::remove(File());
  ASSERT_TRUE(st.SetReceivedSuccess(10).ok());
  EXPECT_EQ(FileJSON()["received"]["success"]["id"], 10);
  fs::remove(File());
  // A directory with something inside it: renaming a file over it fails, so the set returns an
  // error and 11 waits in memory until WritePending.
  fs::create_directories(File() / "lleno");
  EXPECT_FALSE(st.SetReceivedSuccess(11).ok());
  fs::remove_all(File());
  EXPECT_TRUE(st.WritePending().ok());
  EXPECT_EQ(FileJSON()["received"]["success"]["id"], 11);
}

TEST_F(StatusTest, ConcurrentSettersAndReadersKeepTheFileValid) {
  status st;
  ASSERT_TRUE(st.OpenStatus(Name()).ok());
  std::vector<std::thread> threads;
  // Threads 0 and 2 write while 1 and 3 read. Each writer's ids rise, to 50 and to 2050, so the
  // final id is the last one of whichever writer finished later.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&st, t] {
      for (int i = 1; i <= 50; ++i) {
        if (t % 2 == 0) {
          EXPECT_TRUE(st.SetSentSuccess(t * 1000 + i).ok());
          EXPECT_TRUE(st.SetReceivedFailure(i, "e").ok());
        } else {
          std::string text = st.GetJSON().dump();
          EXPECT_FALSE(st.GetLastReceivedID().empty());
          EXPECT_FALSE(text.empty());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  nlohmann::json file = FileJSON();
  // No hold is set here, so once the threads are joined the file must equal memory exactly.
  EXPECT_EQ(file, st.GetJSON());
  int64_t last = file["sent"]["success"]["id"].get<int64_t>();
  EXPECT_TRUE(last == 50 || last == 2050) << last;
}

}  // namespace
}  // namespace zurt
