// Settling a remote event against this branch's own events: which own
// actions are applied again after it, which meetings are conflicts, and
// when the event must wait.
#include "location/convergence.h"

#include <gtest/gtest.h>

#include "support/event_doc.h"

namespace zurt {
namespace {

using test::EventDoc;

std::string City(const std::string& numcli, const std::string& city, const std::string& ref) {
  return EventDoc("MODCLI", ref).Modid("clientes").Keys({{"numcli", numcli}}).Flds({{"ciudad", city}}).Xml();
}
std::string Limit(const std::string& numcli, const std::string& limit, const std::string& ref) {
  return EventDoc("MODCLI", ref).Modid("clientes").Keys({{"numcli", numcli}}).Flds({{"limcred", limit}}).Xml();
}
std::string Gone(const std::string& numcli, const std::string& ref) {
  return EventDoc("DELCLI", ref).Delete("clientes").Keys({{"numcli", numcli}}).Xml();
}

OwnEvent Own(int64_t id, OwnState state, std::optional<int64_t> cloud, std::string xml,
             std::vector<std::string> created = {}) {
  return OwnEvent{id, state, cloud, std::move(xml), true, std::move(created)};
}
std::string Created(const std::string& numcli, const std::string& city, const std::string& ref) {
  return EventDoc("ALTACLI", ref).Write("clientes").Keys({{"numcli", numcli}}).Flds({{"ciudad", city}}).Xml();
}

EventXML Parsed(const std::string& xml) {
  Result<EventXML> ev = ParseEventXML(xml);
  EXPECT_TRUE(ev.ok());
  return ev.ok() ? *ev : EventXML{};
}

TEST(SettleRemote, AnOwnChangeTheCloudPlacesLaterIsAppliedAgainAndAnEarlierOneIsNot) {
  const EventXML remote = Parsed(City("123", "Monterrey-A", "A1"));
  const struct {
    const char* name;
    OwnEvent own;
    size_t reapplied;
    const char* order;
    const char* winner;
  } cases[] = {
      {"not sent", Own(7, OwnState::Unsent, std::nullopt, City("123", "Monterrey-B", "B1")), 1, "sin enviar", "propio"},
      {"sent after", Own(7, OwnState::Sent, 11, City("123", "Monterrey-B", "B1")), 1, "nube", "propio"},
      {"sent before", Own(7, OwnState::Sent, 9, City("123", "Monterrey-B", "B1")), 0, "nube", "remoto"},
      {"no id", Own(7, OwnState::Sent, std::nullopt, City("123", "Monterrey-B", "B1")), 1, "orden desconocido",
       "propio"},
  };
  for (const auto& c : cases) {
    Settlement s = SettleRemote(remote, 10, {c.own});
    EXPECT_FALSE(s.WaitFor) << c.name;
    EXPECT_EQ(s.Reapply.size(), c.reapplied) << c.name;
    ASSERT_EQ(s.Conflicts.size(), 1u) << c.name;
    const ConflictRecord& k = s.Conflicts[0];
    EXPECT_EQ(k.Table, "clientes");
    EXPECT_EQ(k.Key, "numcli=123");
    EXPECT_EQ(k.Columns, "ciudad");
    EXPECT_EQ(k.RemoteCloud, 10);
    EXPECT_EQ(k.RemoteValues, R"({"ciudad":"Monterrey-A"})");
    EXPECT_EQ(k.OwnID, 7);
    EXPECT_EQ(k.OwnValues, R"({"ciudad":"Monterrey-B"})");
    EXPECT_EQ(k.Order, c.order) << c.name;
    EXPECT_EQ(k.Winner, c.winner) << c.name;
  }
}

TEST(SettleRemote, OnlyTheRowsTheRemoteEventTouchesMeetAndDeletesAlwaysConflict) {
  const EventXML remote = Parsed(City("123", "Monterrey-A", "A1"));
  // Another column of the same row: applied again (harmless), no conflict.
  Settlement other = SettleRemote(remote, 10, {Own(1, OwnState::Unsent, std::nullopt, Limit("123", "5.00", "B"))});
  EXPECT_EQ(other.Reapply.size(), 1u);
  EXPECT_TRUE(other.Conflicts.empty());
  // Another row: nothing.
  Settlement apart = SettleRemote(remote, 10, {Own(1, OwnState::Unsent, std::nullopt, City("124", "X", "B"))});
  EXPECT_TRUE(apart.Reapply.empty());
  EXPECT_TRUE(apart.Conflicts.empty());
  // Key names compare without letter case, and a delete meets a write.
  const EventXML deleted = Parsed(EventDoc("DELCLI", "A2").Delete("Clientes").Keys({{"NUMCLI", "123"}}).Xml());
  Settlement met = SettleRemote(deleted, 10, {Own(1, OwnState::Sent, 12, City("123", "X", "B"))});
  ASSERT_EQ(met.Conflicts.size(), 1u);
  EXPECT_EQ(met.Conflicts[0].Columns, "(fila)");
  EXPECT_EQ(met.Conflicts[0].RemoteValues, "{}");
  EXPECT_EQ(met.Reapply.size(), 1u);
  // A plain insert names no row.
  const EventXML insert = Parsed(test::MovDoc("M1"));
  EXPECT_TRUE(SettleRemote(insert, 10, {Own(1, OwnState::Unsent, std::nullopt, test::MovDoc("M2"))}).Reapply.empty());
}

TEST(SettleRemote, LaterOwnActionsComeInQueueOrderAndAPostUnderWayMakesTheEventWait) {
  const EventXML remote = Parsed(Gone("123", "A1"));
  Settlement s = SettleRemote(remote, 10,
                              {Own(3, OwnState::Unsent, std::nullopt, City("123", "Uno", "B1")),
                               Own(4, OwnState::Unsent, std::nullopt, Gone("123", "B2")),
                               Own(5, OwnState::Unsent, std::nullopt, Limit("123", "7.00", "B3"))});
  ASSERT_EQ(s.Reapply.size(), 3u);
  EXPECT_EQ(s.Reapply[0].AttrCmd, "modid");
  EXPECT_EQ(s.Reapply[1].AttrCmd, "delete");
  EXPECT_EQ(s.Reapply[2].AttrCmd, "modid");

  Settlement waiting = SettleRemote(remote, 10,
                                    {Own(3, OwnState::Sent, 4, City("123", "Uno", "B1")),
                                     Own(4, OwnState::Sending, std::nullopt, City("123", "Dos", "B2"))});
  ASSERT_TRUE(waiting.WaitFor);
  EXPECT_TRUE(waiting.Reapply.empty());
  EXPECT_EQ(*waiting.WaitFor, 4);
  // An own event the ERP made and this branch has not applied yet is handed
  // to the ERP again, not applied here (the local run applies it later).
  OwnEvent queued = Own(6, OwnState::Unsent, std::nullopt, City("123", "Tres", "B4"));
  queued.Applied = false;
  Settlement later =
      SettleRemote(remote, 10, {Own(5, OwnState::Unsent, std::nullopt, Limit("123", "7.00", "B3")), queued});
  EXPECT_EQ(later.Reapply.size(), 1u);
  ASSERT_EQ(later.ErpOnly.size(), 1u);
  EXPECT_EQ(later.ErpOnly[0].Flds->Attrs[0].value, "Tres");
  EXPECT_EQ(later.Conflicts.size(), 2u);
  // A post under way on another row does not hold the event.
  EXPECT_FALSE(SettleRemote(remote, 10, {Own(4, OwnState::Sending, std::nullopt, City("9", "Dos", "B2"))}).WaitFor);
}

// In the cloud's order an update finds no row that a later own write
// created: the row goes again before that write is applied again. Not so
// when the row was there before the write, or when the remote event writes
// the row itself.
TEST(SettleRemote, AnUpdateBeforeTheOwnWriteThatCreatedTheRowLeavesNoTraceOnIt) {
  const EventXML update = Parsed(Limit("123", "9.00", "A1"));
  Settlement s =
      SettleRemote(update, 10,
                   {Own(3, OwnState::Unsent, std::nullopt, Created("123", "Uno", "B1"), {"clientes|numcli=123"}),
                    Own(4, OwnState::Unsent, std::nullopt, City("123", "Dos", "B2"))});
  ASSERT_EQ(s.Reapply.size(), 3u);
  EXPECT_EQ(s.Reapply[0].AttrCmd, "delete");
  EXPECT_FALSE(s.Reapply[0].Flds);
  EXPECT_EQ(s.Reapply[1].AttrCmd, "write");
  EXPECT_EQ(s.Reapply[2].AttrCmd, "modid");

  const struct {
    const char* name;
    EventXML remote;
    std::vector<std::string> created;
  } kept[] = {
      {"the row was there", update, {}},
      {"the remote event writes it", Parsed(Created("123", "Cero", "A2")), {"clientes|numcli=123"}},
  };
  for (const auto& c : kept) {
    Settlement k =
        SettleRemote(c.remote, 10, {Own(3, OwnState::Unsent, std::nullopt, Created("123", "Uno", "B1"), c.created)});
    ASSERT_EQ(k.Reapply.size(), 1u) << c.name;
    EXPECT_EQ(k.Reapply[0].AttrCmd, "write") << c.name;
  }
  // One the ERP made and this branch has not applied: the row goes in the
  // ERP's document when the mirror does not have it.
  OwnEvent queued = Own(3, OwnState::Unsent, std::nullopt, Created("123", "Uno", "B1"));
  queued.Applied = false;
  for (bool inMirror : {false, true}) {
    Settlement q = SettleRemote(update, 10, {queued}, [&](const Action&) { return inMirror; });
    EXPECT_TRUE(q.Reapply.empty());
    ASSERT_EQ(q.ErpOnly.size(), inMirror ? 1u : 2u) << inMirror;
    EXPECT_EQ(q.ErpOnly.front().AttrCmd, inMirror ? "write" : "delete");
  }
  // An own write the cloud placed before the update created the row before it.
  Settlement before =
      SettleRemote(update, 10, {Own(3, OwnState::Sent, 9, Created("123", "Uno", "B1"), {"clientes|numcli=123"})});
  EXPECT_TRUE(before.Reapply.empty());
}

}  // namespace
}  // namespace zurt
