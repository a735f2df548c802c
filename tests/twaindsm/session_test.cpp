// The DSM's own triplets: sessions, source enumeration, default source, the
// user's selection, opening and closing sources, several applications.
#include <set>

#include "tests/twaindsm/dsmfixture.h"

namespace dsmtest {
namespace {

using qx::sim::TwainTriplet;

// A second MSG_OPENDSM in the same session must fail with TWCC_SEQERROR and leave the id from the
// first open unchanged. After the close, a second close and identity enumeration both fail,
// because the DSM is back in state 2.
TEST_F(DsmTest, OpenDsmAssignsAnIdAndRefusesASecondOpen) {
  app.OpenDsm();
  // Kept so the id can be compared after the refused reopen.
  const TW_UINT32 first = app.id.Id;
  qx::HWND parent = app.window;
  EXPECT_EQ(app.Mgr(DAT_PARENT, MSG_OPENDSM, &parent), TWRC_FAILURE);
  EXPECT_EQ(app.DsmStatus(), TWCC_SEQERROR);
  // The unary plus makes a temporary copy of the field, so EXPECT_EQ does not bind a reference to
  // the identity's member itself.
  EXPECT_EQ(+app.id.Id, first);

  app.CloseDsm();
  EXPECT_EQ(app.Mgr(DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_FAILURE);
  EXPECT_EQ(app.DsmStatus(), TWCC_SEQERROR);
  TW_IDENTITY id{};
  EXPECT_EQ(app.Mgr(DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_FAILURE) << "DSM closed: state 2";
  // The session is already closed by hand here, so the id is cleared, as in the other tests that
  // close the DSM themselves.
  app.id.Id = 0;
}

// Adds a third profile, then walks GETFIRST and GETNEXT until a result other than success. Each
// identity must carry the protocol major, both the control and image groups, and the manufacturer.
// The expected order is the two fixture sources followed by the one added here.
TEST_F(DsmTest, EnumeratesEverySourceOnceUntilEndOfList) {
  qx::sim::AddTwainProfile(SmallFlatbed("Third Source"));
  app.OpenDsm();
  std::vector<std::string> names;
  std::set<TW_UINT32> ids;
  TW_IDENTITY id{};
  TW_UINT16 rc = app.Mgr(DAT_IDENTITY, MSG_GETFIRST, &id);
  while (rc == TWRC_SUCCESS) {
    names.push_back(Name(id));
    ids.insert(+id.Id);
    EXPECT_EQ(id.ProtocolMajor, TWON_PROTOCOLMAJOR);
    EXPECT_EQ(id.SupportedGroups & (DG_CONTROL | DG_IMAGE), DG_CONTROL | DG_IMAGE);
    EXPECT_STREQ(id.Manufacturer, "Quorvex");
    // Clearing the identity before each GETNEXT lets the check after the loop show that the DSM
    // left it untouched on TWRC_ENDOFLIST, instead of still seeing the previous source's name.
    id = TW_IDENTITY{};
    rc = app.Mgr(DAT_IDENTITY, MSG_GETNEXT, &id);
  }
  EXPECT_EQ(rc, TWRC_ENDOFLIST);
  EXPECT_EQ(Name(id), "") << "the identity is not written at the end of the list";
  EXPECT_EQ(names, (std::vector<std::string>{"Test Flatbed", "Test Feeder", "Third Source"}));
  // Three distinct ids for three sources, so no two sources share an id.
  EXPECT_EQ(ids.size(), 3u);
  // Asking again after the end keeps returning TWRC_ENDOFLIST; the walk does not wrap around to
  // the first source.
  EXPECT_EQ(app.Mgr(DAT_IDENTITY, MSG_GETNEXT, &id), TWRC_ENDOFLIST);

  // The ids stay the same for a second listing.
  ASSERT_EQ(app.Mgr(DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_SUCCESS);
  EXPECT_TRUE(ids.count(+id.Id));

  // The profiles are replaced with an empty list while the DSM stays open. GETFIRST then finds
  // nothing, so the source list is read at the time of each call, not fixed when the DSM opens.
  qx::sim::InstallTwainProfiles({});
  EXPECT_EQ(app.Mgr(DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_ENDOFLIST);
}

// GETDEFAULT first yields the flatbed. Once SetDefaultTwainSource names the feeder, the next call
// yields the feeder. With no profiles left it fails with TWCC_NODS.
TEST_F(DsmTest, DefaultSourceFollowsTheRegistry) {
  app.OpenDsm();
  TW_IDENTITY id{};
  ASSERT_EQ(app.Mgr(DAT_IDENTITY, MSG_GETDEFAULT, &id), TWRC_SUCCESS);
  EXPECT_EQ(Name(id), "Test Flatbed");
  ASSERT_TRUE(qx::sim::SetDefaultTwainSource("Test Feeder"));
  ASSERT_EQ(app.Mgr(DAT_IDENTITY, MSG_GETDEFAULT, &id), TWRC_SUCCESS);
  EXPECT_EQ(Name(id), "Test Feeder");

  qx::sim::InstallTwainProfiles({});
  EXPECT_EQ(app.Mgr(DAT_IDENTITY, MSG_GETDEFAULT, &id), TWRC_FAILURE);
  EXPECT_EQ(app.DsmStatus(), TWCC_NODS);
}

// The modal script records a copy of the list form, picks the second entry and confirms. The test
// then checks what the form was shown and that the pick became the returned identity and the new
// default.
TEST_F(DsmTest, UserSelectShowsTheListWithTheDefaultPreselected) {
  app.OpenDsm();
  qx::ListChoiceForm seen;
  qx::HeadlessBackend().PushModalScript([&](qx::FormModel& f) {
    auto* list = dynamic_cast<qx::ListChoiceForm*>(&f);
    // Any other kind of modal form is cancelled, so an unexpected dialog keeps MSG_USERSELECT from
    // succeeding and the ASSERT below fails.
    if (!list) return qx::mrCancel;
    seen = *list;
    // Index 1 is the feeder in the item order checked below.
    list->ItemIndex = 1;
    return qx::mrOk;
  });
  TW_IDENTITY id{};
  ASSERT_EQ(app.Mgr(DAT_IDENTITY, MSG_USERSELECT, &id), TWRC_SUCCESS);
  EXPECT_EQ(Name(id), "Test Feeder");
  EXPECT_EQ(seen.Items, (std::vector<std::string>{"Test Flatbed", "Test Feeder"}));
  EXPECT_EQ(seen.ItemIndex, 0) << "the default source is preselected";
  EXPECT_EQ(seen.ParentWindow, app.window);
  EXPECT_EQ(qx::sim::DefaultTwainSource(), "Test Feeder") << "the choice becomes the default";

  // Without a script the headless backend takes the preselected entry.
  id = TW_IDENTITY{};
  // The pushed script was used by the first call. The entry preselected now is the feeder, because
  // that earlier choice became the default.
  ASSERT_EQ(app.Mgr(DAT_IDENTITY, MSG_USERSELECT, &id), TWRC_SUCCESS);
  EXPECT_EQ(Name(id), "Test Feeder");
}

// Cancelling the dialog returns TWRC_CANCEL and changes neither the identity nor the default. With
// no sources installed, MSG_USERSELECT fails with TWCC_NODS.
TEST_F(DsmTest, UserSelectCancelLeavesTheIdentityAlone) {
  app.OpenDsm();
  TW_IDENTITY id{};
  // The identity is filled with the default first, so the later name check shows that the cancel
  // left it as it was.
  ASSERT_EQ(app.Mgr(DAT_IDENTITY, MSG_GETDEFAULT, &id), TWRC_SUCCESS);
  qx::HeadlessBackend().PushModalScript([](qx::FormModel&) { return qx::mrCancel; });
  EXPECT_EQ(app.Mgr(DAT_IDENTITY, MSG_USERSELECT, &id), TWRC_CANCEL);
  EXPECT_EQ(Name(id), "Test Flatbed");
  EXPECT_EQ(qx::sim::DefaultTwainSource(), "Test Flatbed");

  qx::sim::InstallTwainProfiles({});
  EXPECT_EQ(app.Mgr(DAT_IDENTITY, MSG_USERSELECT, &id), TWRC_FAILURE);
  EXPECT_EQ(app.DsmStatus(), TWCC_NODS);
}

// Opens a source by product name, by Id alone, and through an empty identity, which gives the
// default. Reopening an open source is TWCC_SEQERROR. An unknown name is TWCC_NODS, and closing
// that unknown source fails too.
TEST_F(DsmTest, OpensSourcesByNameByIdOrTheDefault) {
  app.OpenDsm();
  app.OpenSource("Test Feeder");
  EXPECT_EQ(Name(app.src), "Test Feeder");
  const TW_UINT32 feederId = app.src.Id;
  // A copy is sent for the refused reopen, so app.src still holds the open source for CloseSource.
  TW_IDENTITY again = app.src;
  EXPECT_EQ(app.Mgr(DAT_IDENTITY, MSG_OPENDS, &again), TWRC_FAILURE) << "already open";
  EXPECT_EQ(app.DsmStatus(), TWCC_SEQERROR);
  app.CloseSource();

  // By id alone.
  app.src = TW_IDENTITY{};
  // Only the Id is set and ProductName is empty, so the match can come only from the id. The name
  // filled in on return confirms which source opened.
  app.src.Id = feederId;
  ASSERT_EQ(app.Mgr(DAT_IDENTITY, MSG_OPENDS, &app.src), TWRC_SUCCESS);
  EXPECT_EQ(Name(app.src), "Test Feeder");
  app.CloseSource();

  // An empty identity opens the default source.
  app.OpenSource("");
  EXPECT_EQ(Name(app.src), "Test Flatbed");
  app.CloseSource();

  TW_IDENTITY unknown{};
  std::strcpy(unknown.ProductName, "No Such Scanner");
  EXPECT_EQ(app.Mgr(DAT_IDENTITY, MSG_OPENDS, &unknown), TWRC_FAILURE);
  EXPECT_EQ(app.DsmStatus(), TWCC_NODS);
  EXPECT_EQ(app.Mgr(DAT_IDENTITY, MSG_CLOSEDS, &unknown), TWRC_FAILURE);
  // The flatbed saw exactly one MSG_OPENDS, the default open. The open of the unknown name never
  // reached it.
  EXPECT_EQ(qx::sim::TwainCallCount("Test Flatbed", TwainTriplet{DG_CONTROL, DAT_IDENTITY, MSG_OPENDS}), 1);
}

// Entry() is called directly to choose origin and destination. Before OpenDsm, a triplet to any
// destination fails with TWCC_SEQERROR. Afterwards, the unknown destination id gives TWCC_BADDEST.
TEST_F(DsmTest, SourceTripletsNeedAnOpenSessionAndAKnownDestination) {
  TW_STATUS st{};
  TW_IDENTITY nobody{};
  nobody.Id = 4242;
  EXPECT_EQ(Entry()(&app.id, &nobody, DG_CONTROL, DAT_STATUS, MSG_GET, &st), TWRC_FAILURE);
  EXPECT_EQ(app.DsmStatus(), TWCC_SEQERROR);
  app.OpenDsm();
  EXPECT_EQ(Entry()(&app.id, &nobody, DG_CONTROL, DAT_STATUS, MSG_GET, &st), TWRC_FAILURE);
  EXPECT_EQ(app.DsmStatus(), TWCC_BADDEST);
  // Reading the status a second time yields TWCC_SUCCESS, because each read resets the stored
  // condition code.
  EXPECT_EQ(app.DsmStatus(), TWCC_SUCCESS) << "reading the status clears it";
  // A null origin is refused.
  EXPECT_EQ(Entry()(nullptr, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &nobody), TWRC_FAILURE);
  // A DAT the DSM does not handle is refused with TWCC_BADPROTOCOL.
  EXPECT_EQ(app.Mgr(0x7777, MSG_GET, &st), TWRC_FAILURE);
  EXPECT_EQ(app.DsmStatus(), TWCC_BADPROTOCOL);
}

// Shutdown must run in reverse order. MSG_CLOSEDSM is refused while a source is open, and
// MSG_CLOSEDS is refused while that source is enabled. Disable, CloseSource and CloseDsm then
// succeed in that order.
TEST_F(DsmTest, ClosingTheDsmNeedsTheSourcesClosedFirst) {
  app.OpenDsm();
  app.OpenSource("Test Flatbed");
  qx::HWND parent = app.window;
  EXPECT_EQ(app.Mgr(DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_FAILURE);
  EXPECT_EQ(app.DsmStatus(), TWCC_SEQERROR);
  app.Enable();
  EXPECT_EQ(app.Mgr(DAT_IDENTITY, MSG_CLOSEDS, &app.src), TWRC_FAILURE) << "enabled: disable first";
  EXPECT_EQ(app.DsmStatus(), TWCC_SEQERROR);
  app.Disable();
  app.CloseSource();
  app.CloseDsm();
  app.id.Id = 0;
}

// Two applications get distinct ids. Opening the same source gives both the same source Id, yet
// capability state stays apart: the other application sets 300 dpi while this one still reads 75.
TEST_F(DsmTest, TwoApplicationsHaveSessionsOfTheirOwn) {
  App other;
  other.id = AppIdentity("Other App");
  other.window = qx::CreateWindowEx("STATIC", "other", 0);
  app.OpenDsm();
  other.OpenDsm();
  EXPECT_NE(+app.id.Id, +other.id.Id);

  app.OpenSource("Test Flatbed");
  other.OpenSource("Test Flatbed");  // each application gets its own source
  EXPECT_EQ(+app.src.Id, +other.src.Id);
  ASSERT_EQ(other.SetOne(ICAP_XRESOLUTION, TWTY_FIX32, 300), TWRC_SUCCESS);
  EXPECT_EQ(app.GetCurrent(ICAP_XRESOLUTION), 75.0);
  EXPECT_EQ(other.GetCurrent(ICAP_XRESOLUTION), 300.0);

  // A notification of one application's source is not the other's.
  app.Enable();
  other.Enable();
  qx::MSG m;
  std::vector<qx::MSG> queued;
  while (qx::PeekMessage(&m, nullptr, 0, 0, qx::PM_REMOVE)) queued.push_back(m);
  ASSERT_EQ(queued.size(), 2u);
  int mine = 0, theirs = 0;
  for (qx::MSG& q : queued) {
    TW_EVENT a{&q, MSG_NULL}, b{&q, MSG_NULL};
    // Each message is offered to both applications' sources. Exactly one must claim it as
    // TWRC_DSEVENT, and the message's window must be that application's window.
    const bool forApp = app.Ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &a) == TWRC_DSEVENT;
    const bool forOther = other.Ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &b) == TWRC_DSEVENT;
    EXPECT_NE(forApp, forOther);
    EXPECT_EQ(q.hwnd, forApp ? app.window : other.window);
    mine += forApp;
    theirs += forOther;
    // The claiming side's TW_EVENT carries MSG_XFERREADY.
    EXPECT_EQ(forApp ? a.TWMessage : b.TWMessage, MSG_XFERREADY);
  }
  EXPECT_EQ(mine, 1);
  EXPECT_EQ(theirs, 1);

  // Closing one session leaves the other working.
  app.Disable();
  app.CloseSource();
  app.CloseDsm();
  app.id.Id = 0;
  TW_IMAGEINFO info{};
  // The other application is still in state 6 after this session closed, so its source still
  // answers DAT_IMAGEINFO.
  EXPECT_EQ(other.Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  // At this application's 75 dpi the same width would be 150.
  EXPECT_EQ(+info.ImageWidth, 600);  // 2 inches at its own 300 dpi
  other.Disable();
  other.CloseSource();
  other.CloseDsm();
  // This window was created by the test, so the test destroys it.
  qx::DestroyWindow(other.window);
}

// With maxConnections set to 1, the second application's MSG_OPENDS of the same source fails with
// TWCC_MAXCONNECTIONS. It succeeds once the first application has closed the source.
TEST_F(DsmTest, MaxConnectionsLimitsApplicationsOfOneSource) {
  qx::sim::UpdateTwainProfile("Test Flatbed", [](auto& p) { p.maxConnections = 1; });
  App other;
  app.OpenDsm();
  other.OpenDsm();
  app.OpenSource("Test Flatbed");
  TW_IDENTITY id{};
  std::strcpy(id.ProductName, "Test Flatbed");
  EXPECT_EQ(other.Mgr(DAT_IDENTITY, MSG_OPENDS, &id), TWRC_FAILURE);
  EXPECT_EQ(other.DsmStatus(), TWCC_MAXCONNECTIONS);
  app.CloseSource();
  other.OpenSource("Test Flatbed");
  other.CloseSource();
  other.CloseDsm();
}

// Installs two DSM faults. MSG_GETNEXT fails once with TWCC_LOWMEMORY, and MSG_GETDEFAULT throws
// once, which the DSM reports as TWRC_FAILURE with TWCC_BUMMER. The repeat of each call succeeds.
TEST_F(DsmTest, DsmFaultsAnswerInsteadOfTheDsm) {
  qx::sim::TwainDsmFaults faults;
  faults.failTriplets.push_back({{DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT}, TWRC_FAILURE, TWCC_LOWMEMORY, 1});
  faults.throwOnce = TwainTriplet{DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT};
  qx::sim::SetTwainDsmFaults(faults);
  app.OpenDsm();
  TW_IDENTITY id{};
  ASSERT_EQ(app.Mgr(DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_SUCCESS);
  EXPECT_EQ(app.Mgr(DAT_IDENTITY, MSG_GETNEXT, &id), TWRC_FAILURE);
  EXPECT_EQ(app.DsmStatus(), TWCC_LOWMEMORY);
  EXPECT_EQ(app.Mgr(DAT_IDENTITY, MSG_GETNEXT, &id), TWRC_SUCCESS) << "the fault hit once";
  EXPECT_EQ(app.Mgr(DAT_IDENTITY, MSG_GETDEFAULT, &id), TWRC_FAILURE);
  EXPECT_EQ(app.DsmStatus(), TWCC_BUMMER);
  EXPECT_EQ(app.Mgr(DAT_IDENTITY, MSG_GETDEFAULT, &id), TWRC_SUCCESS);
  // Both MSG_GETNEXT calls are counted, including the one the fault refused.
  EXPECT_EQ(qx::sim::TwainCallCount("", TwainTriplet{DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT}), 2);
}

}  // namespace
}  // namespace dsmtest
