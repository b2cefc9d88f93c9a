/*
 * Checks the module descriptor and the activation that fills the host's records. ActivateServer
 * accepts version 4 only, writes its functions into the handler and the table linked from it, and
 * stores the host's lookup in HostGlobal. A refused activation must change neither the records nor
 * HostGlobal. HostGlobal outlives each test, so tests that check it first activate with a known
 * lookup or test its current value.
 */
#include "host/module.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "control/ring_events.h"
#include "host/instance.h"
#include "tests/support/fake_host.h"

namespace {

// Serves as a second lookup address, different from fake_host::Lookup(), so that a test can tell
// which of the two was stored.
void* QV_HOSTCALL OtherLookup(const char*, int) { return nullptr; }

// Sentinels a refused activation must leave in place.
const char* QV_HOSTCALL SentinelCopy(void*, void*) { return "copy"; }
// Only its address is compared here; the 77 is never read.
uint32_t QV_HOSTCALL SentinelFlags(void*) { return 77; }
// Only the address matters. It stands for the host's item functions and also serves as a non-null
// argument.
int sentinelItem;
int sentinelPriv;

// Host records with some slots set to sentinels and the rest null. The handler points at the table
// of the same object, so a copied Records would still link to the table of its source.
struct Records {
  InstanceFunctions table{};
  MasterHandler handler{};
  Records() {
    table.priv = &sentinelPriv;
    table.copy = &SentinelCopy;
    handler.inst = &table;
    handler.item = &sentinelItem;
    handler.type = 42;
    handler.flags = &SentinelFlags;
  }
};

// Expects records that began as Records, since the item pointer is compared with the sentinel.
// Private data is not checked here.
void ExpectFilled(const Records& r) {
  using CopyFn = const char*(QV_HOSTCALL*)(void*, void*);
  using StateFn = const char*(QV_HOSTCALL*)(void*, const void*);
  using FlagsFn = uint32_t(QV_HOSTCALL*)(void*);
  EXPECT_EQ(r.table.create, &CreateInstance);
  EXPECT_EQ(r.table.destroy, &DestroyInstance);
  // NullCallback exists with several signatures. The cast picks the one that fits the slot;
  // without it the name would be ambiguous inside EXPECT_EQ.
  EXPECT_EQ(r.table.copy, static_cast<CopyFn>(&NullCallback));
  EXPECT_EQ(r.table.load, static_cast<StateFn>(&NullCallback));
  EXPECT_EQ(r.table.save, static_cast<StateFn>(&NullCallback));
  EXPECT_EQ(r.table.descln, &DescribeInstance);
  EXPECT_EQ(r.handler.inst, &r.table);
  EXPECT_EQ(r.handler.item, &sentinelItem) << "the item functions stay as the host set them";
  EXPECT_EQ(r.handler.type, 1);
  EXPECT_EQ(r.handler.event, &OnMasterEvent);
  EXPECT_EQ(r.handler.flags, static_cast<FlagsFn>(&NullCallback));
}

// The numbers are written out as literals, so changing a shared constant also fails here.
TEST(ModuleDescriptor, CarriesTheFixedValuesAndFunctions) {
  EXPECT_EQ(_mod_descrip.sysSync, 0x04121994u);
  EXPECT_EQ(_mod_descrip.sysVersion, 3u);
  EXPECT_EQ(_mod_descrip.sysMachine, 0x300u);
  EXPECT_EQ(_mod_descrip.startup, &ModuleStartup);
  EXPECT_EQ(_mod_descrip.shutdown, &ModuleShutdown);
}

// A null className ends the table. The loop leaves row on that end entry, which is why its other
// fields can be checked afterwards.
TEST(ModuleDescriptor, ServerTableHoldsOneMasterHandlerThenTheEnd) {
  const ServerRecord* row = _mod_descrip.serverDefs;
  ASSERT_NE(row, nullptr);
  int servers = 0;
  for (; row->className != nullptr; ++row, ++servers) {
    EXPECT_STREQ(row->className, "MasterHandler");
    EXPECT_STREQ(row->name, "QV_SndHub");
    // The server name and the ring topic must stay the same text, so the name is held to the
    // literal and to the constant.
    EXPECT_STREQ(row->name, CTL_TOPIC);
    EXPECT_EQ(row->activate, &ActivateServer);
    EXPECT_EQ(row->tagInfo, nullptr);
  }
  EXPECT_EQ(servers, 1);
  EXPECT_EQ(row->name, nullptr);
  EXPECT_EQ(row->activate, nullptr);
  EXPECT_EQ(row->tagInfo, nullptr);
}

TEST(ModuleStartup, ReturnsFourOnEveryCallAndShutdownChangesNothing) {
  for (int i = 0; i < 3; ++i) {
    // The result is a pointer used as a plain number, so it is converted for the comparison and
    // must not be dereferenced.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ModuleStartup()), 4u);
  }
  GlobalLookup* before = HostGlobal;
  ModuleShutdown(nullptr);
  ModuleShutdown(&sentinelItem);
  EXPECT_EQ(HostGlobal, before);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ModuleStartup()), 4u);
}

// Runs first in this suite's order: before any successful activation of this
// program, HostGlobal is null and a refused activation keeps it so.
TEST(ActivateServerFresh, RefusedVersionLeavesHostGlobalNull) {
  // With shuffled tests an earlier activation may already have set HostGlobal, and then this start
  // state cannot be checked.
  if (HostGlobal != nullptr) GTEST_SKIP() << "another test has activated the module already";
  Records records;
  EXPECT_EQ(ActivateServer(3, fake_host::Lookup(), &records.handler, nullptr), 1);
  EXPECT_EQ(HostGlobal, nullptr);
}

class ActivateServerRefused : public ::testing::TestWithParam<int> {};

// A first, accepted activation stores OtherLookup, and the refused one offers a different lookup,
// so a wrong write to HostGlobal would show.
TEST_P(ActivateServerRefused, ReturnsOneAndWritesNothing) {
  Records earlier;
  ASSERT_EQ(ActivateServer(4, &OtherLookup, &earlier.handler, nullptr), 0);
  Records records;
  const Records untouched;
  EXPECT_EQ(ActivateServer(GetParam(), fake_host::Lookup(), &records.handler, nullptr), 1);
  // The tables can be compared as bytes because both hold the same sentinel addresses. The
  // handlers cannot, as each links to its own table, so their fields are checked one by one.
  EXPECT_EQ(std::memcmp(&records.table, &untouched.table, sizeof records.table), 0);
  EXPECT_EQ(records.handler.item, untouched.handler.item);
  EXPECT_EQ(records.handler.type, 42);
  EXPECT_EQ(records.handler.event, nullptr);
  EXPECT_EQ(records.handler.flags, &SentinelFlags);
  EXPECT_EQ(HostGlobal, &OtherLookup);
}

// Values next to 4 on both sides, zero, a negative one and the largest 32-bit int: the version
// must match exactly, not just reach a minimum.
INSTANTIATE_TEST_SUITE_P(OlderAndNewer, ActivateServerRefused,
                         ::testing::Values(0, 1, 3, 5, 6, -4, 0x7fffffff));

// The records as a host that offers several versions hands them over: every
// byte (padding included) a sentinel pattern, apart from the link from the
// handler to its table.
struct PatternedRecords {
  InstanceFunctions table;
  MasterHandler handler;
  PatternedRecords() {
    std::memset(&table, 0xA5, sizeof table);
    std::memset(&handler, 0x5A, sizeof handler);
    // Must follow the memset, which would overwrite the link.
    handler.inst = &table;
  }
};

class ActivateServerRefusedPatterned : public ::testing::TestWithParam<int> {};

// A host of the newer kind offers 5 first, then lower versions down to 1,
// and reads nothing from a refused record: the plugin answers each version
// but 4 with the bad-version result and leaves both records byte for byte.
TEST_P(ActivateServerRefusedPatterned, AnswersBadVersionAndLeavesEveryByte) {
  Records earlier;
  ASSERT_EQ(ActivateServer(4, &OtherLookup, &earlier.handler, nullptr), HOST_AFUNC_OK);
  PatternedRecords records;
  // Filled with the same patterns, so it gives the expected bytes. Only the link differs, as it
  // points to its own table.
  const PatternedRecords untouched;
  EXPECT_EQ(ActivateServer(GetParam(), fake_host::Lookup(), &records.handler, nullptr),
            HOST_AFUNC_BADVERSION);
  EXPECT_EQ(std::memcmp(&records.table, &untouched.table, sizeof records.table), 0);
  EXPECT_EQ(records.handler.inst, &records.table);
  // Past the link to the table: the rest of the handler record.
  static_assert(offsetof(MasterHandler, inst) == 0, "the link to the table comes first");
  // Skips the link, which differs between the two objects. With 8-byte pointers the comparison
  // starts at byte 8 and runs to the end of the record.
  const size_t rest = sizeof records.handler.inst;
  EXPECT_EQ(std::memcmp(reinterpret_cast<const unsigned char*>(&records.handler) + rest,
                        reinterpret_cast<const unsigned char*>(&untouched.handler) + rest,
                        sizeof records.handler - rest),
            0);
  EXPECT_EQ(HostGlobal, &OtherLookup) << "a refused activation keeps the earlier lookup";
}

INSTANTIATE_TEST_SUITE_P(NewerAndOlder, ActivateServerRefusedPatterned,
                         ::testing::Values(HOST_MASTER_VERSION_NEWEST, 3, 2, 1, 0, -1, 6,
                                           std::numeric_limits<int>::min(),
                                           std::numeric_limits<int>::max()));

// After refusing 5, the same records offered with 4 are filled as always.
TEST(ActivateServer, VersionFourAfterARefusedFiveFillsTheRecords) {
  // A refusal leaves nothing behind that could disturb the next offer, so a host can step down
  // through versions with the same records.
  Records records;
  EXPECT_EQ(
      ActivateServer(HOST_MASTER_VERSION_NEWEST, fake_host::Lookup(), &records.handler, nullptr),
      HOST_AFUNC_BADVERSION);
  EXPECT_EQ(ActivateServer(4, fake_host::Lookup(), &records.handler, nullptr), HOST_AFUNC_OK);
  ExpectFilled(records);
  EXPECT_EQ(HostGlobal, fake_host::Lookup());
}

TEST(ActivateServer, VersionFourFillsEverySlotAndStoresTheLookup) {
  Records records;
  EXPECT_EQ(ActivateServer(4, fake_host::Lookup(), &records.handler, nullptr), 0);
  ExpectFilled(records);
  EXPECT_EQ(records.table.priv, &sentinelPriv) << "private data is not the plugin's";
  EXPECT_EQ(HostGlobal, fake_host::Lookup());
}

// The second call also passes a non-null last argument, which must make no difference to the
// result.
TEST(ActivateServer, SecondActivationReplacesTheLookupAndFillsTheSameWay) {
  Records first;
  Records second;
  ASSERT_EQ(ActivateServer(4, fake_host::Lookup(), &first.handler, nullptr), 0);
  ASSERT_EQ(ActivateServer(4, &OtherLookup, &second.handler, &sentinelItem), 0);
  EXPECT_EQ(HostGlobal, &OtherLookup);
  ExpectFilled(second);
  EXPECT_EQ(std::memcmp(&first.table, &second.table, sizeof first.table), 0);
  // HostGlobal stays set after the test, so the double's lookup is put back for whatever runs
  // next.
  ASSERT_EQ(ActivateServer(4, fake_host::Lookup(), &first.handler, nullptr), 0);
}

// The version is right in both calls, so the refusal comes from the missing handler or the missing
// table alone. HostGlobal must keep the earlier lookup, so the records are checked before it is
// stored.
TEST(ActivateServer, MissingRecordsAreRefusedWithoutWriting) {
  Records earlier;
  ASSERT_EQ(ActivateServer(4, fake_host::Lookup(), &earlier.handler, nullptr), 0);
  EXPECT_EQ(ActivateServer(4, &OtherLookup, nullptr, nullptr), 1);
  MasterHandler noTable{};
  // A marker value: activation would have set the type to 1.
  noTable.type = 9;
  EXPECT_EQ(ActivateServer(4, &OtherLookup, &noTable, nullptr), 1);
  EXPECT_EQ(noTable.type, 9);
  EXPECT_EQ(noTable.event, nullptr);
  EXPECT_EQ(HostGlobal, fake_host::Lookup());
}

}  // namespace
