// ErpSession: one automation object for the steps of one run, made on first
// use and closed, then released, when the session ends.
#include "erp/erp_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zurt {
namespace {

// Held by reference in both the factory and the processor, so the calls made while a session is
// being destroyed can still be read afterwards. It must outlive the session.
struct Journal {
  std::vector<std::string> calls;
  int made = 0;
};

class JournalingProcessor : public EventProcessor {
 public:
  JournalingProcessor(Journal& j, bool closeFails) : j_(j), closeFails_(closeFails) {}
  Error CloseDatabases() override { return note("close", closeFails_); }
  Error Delkit(const std::string& numartkit) override { return note("delkit " + numartkit); }
  Error ProcesaCfdiMensual(const std::string&, const std::string&, std::string_view) override { return note("cfdi"); }
  Error ProcesaEventoV2(std::string_view) override { return note("evento"); }
  Error ProcesaTraspaso(const std::string&, const std::string&) override { return note("traspaso"); }
  void Release() override { j_.calls.push_back("release"); }

 private:
  // The call is recorded before the outcome is decided, so a close that fails still appears in the
  // journal.
  Error note(const std::string& call, bool fails = false) {
    j_.calls.push_back(call);
    return fails ? Fail("no cierra") : Error();
  }
  Journal& j_;
  bool closeFails_;
};

ProcessorFactory factoryFor(Journal& j, bool closeFails = false) {
  // The directory goes into the journal text, which shows that the session handed its own
  // directory to the factory.
  return [&j, closeFails](const std::string& dir) -> Result<std::shared_ptr<EventProcessor>> {
    ++j.made;
    j.calls.push_back("made for " + dir);
    return std::shared_ptr<EventProcessor>(std::make_shared<JournalingProcessor>(j, closeFails));
  };
}

TEST(ErpSession, MakesOneObjectOnFirstUseAndClosesThenReleasesItAtItsEnd) {
  Journal j;
  { ErpSession unused(factoryFor(j), "/datos/cia1"); }
  EXPECT_EQ(j.made, 0);
  EXPECT_TRUE(j.calls.empty()) << "a session whose steps never reach the ERP makes nothing";

  for (bool closeFails : {false, true}) {
    SCOPED_TRACE(closeFails ? "the close fails" : "the close succeeds");
    // Declared outside the inner block because the close and the release are written when the
    // session goes out of scope, just before the expectations below.
    Journal k;
    {
      ErpSession erp(factoryFor(k, closeFails), "/datos/cia1");
      Result<EventProcessor*> first = erp.Get();
      ASSERT_TRUE(first.ok());
      EXPECT_TRUE((*first)->ProcesaEventoV2("<event/>").ok());
      Result<EventProcessor*> second = erp.Get();
      ASSERT_TRUE(second.ok());
      EXPECT_EQ(*first, *second);
    }
    EXPECT_EQ(k.made, 1);
    // The list is the same in both rounds: a failed close must not stop the release that follows
    // it.
    EXPECT_EQ(k.calls, (std::vector<std::string>{"made for /datos/cia1", "evento", "close", "release"}));
  }
}

TEST(ErpSession, AnObjectThatCannotBeMadeIsAFailureEachTimeAndNothingToRelease) {
  int asked = 0;
  ErpSession failing(
      [&](const std::string&) -> Result<std::shared_ptr<EventProcessor>> {
        ++asked;
        return Fail("setdbdir: no existe");
      },
      "/datos/cia1");
  EXPECT_EQ(failing.Get().error().message(), "setdbdir: no existe");
  EXPECT_EQ(failing.Get().error().message(), "setdbdir: no existe");
  // Two calls to Get ask the factory twice, so a failure is not remembered and a later attempt can
  // still succeed.
  EXPECT_EQ(asked, 2);

  // Here the factory reports success but holds a null pointer. Get has to turn that into an error,
  // or a caller that checked ok() would dereference null.
  ErpSession empty([](const std::string&) { return Result<std::shared_ptr<EventProcessor>>(nullptr); }, "/x");
  EXPECT_EQ(empty.Get().error().message(), "no se pudo crear el objeto de automatizacion");
}

}  // namespace
}  // namespace zurt
