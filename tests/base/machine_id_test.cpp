#include "base/machine/machine_id.h"

#include <regex>

#include "base/machine/cert_machine_id.h"
#include "base/machine/hardware.h"
#include "base/machine/mid_queries.h"
#include "base/machine/serial_text.h"
#include "common/encoding.h"
#include "common/format.h"
#include "common/registry.h"
#include "common/text.h"
#include "tests/base/fake_devices.h"
#include "tests/support/test_support.h"

namespace {

constexpr wchar_t kCacheKey[] = L"Software\\Orvane\\Duriru";

constexpr DWORD kSmartVersion = 0x74080;
constexpr DWORD kSmartReceive = 0x7C088;
constexpr DWORD kScsiMiniport = 0x4D008;
constexpr DWORD kStorageQuery = 0x2D1400;
constexpr DWORD kNdisQuery = 0x170002;

std::string Hash(std::string_view text) {
  char digits[34];
  MidHash(text, digits);
  return digits;
}

std::string Mid() {
  wchar_t id[100];
  EXPECT_EQ(GetMachineMidW(id, std::size(id)), 1);
  return ToAnsi(id);
}

std::string FreshMid() {
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kCacheKey);
  return Mid();
}

std::string Cache() { return ToAnsi(ReadString(OpenKey(HKEY_LOCAL_MACHINE, kCacheKey).Get(), L"mid").value_or(L"")); }

void SetCache(const std::string& value) {
  ASSERT_TRUE(WriteString(CreateKey(HKEY_LOCAL_MACHINE, kCacheKey).Get(), L"mid", FromAnsi(value)));
}

// Answers one request alone, given in hexadecimal and filled up with zeros.
FakeDevices::Handler When(std::string_view request, size_t size, Bytes answer) {
  return [expected = ByteWriter{}.Fixed(FromHex(request), size).Take(), answer](ByteSpan actual) {
    return std::ranges::equal(actual, expected) ? std::optional{answer} : std::nullopt;
  };
}

// IDENTIFY data behind a header; `serial` has its pairs swapped, as on the wire.
Bytes Identify(size_t header_size, std::string serial) {
  serial.resize(20, ' ');
  return ByteWriter{}.Zeros(header_size + 20).Append(serial).Zeros(14).Fixed(AsBytes("oMed"), 458).Take();
}

Bytes Descriptor(std::string_view serial, uint32_t offset = 36) {
  return ByteWriter{}.Zeros(24).U32Le(offset).Zeros(8).Append(serial).U8(0).Take();
}

void AddAdapter(FakeDevices& devices, const std::string& name, std::string_view address) {
  const UniqueKey card = CreateKey(HKEY_LOCAL_MACHINE, Format(L"%s\\%s", kKwNetworkCardsKey, name));
  ASSERT_TRUE(WriteString(card.Get(), L"ServiceName", FromAnsi(name)));
  devices.Answer(name, kNdisQuery, When("01010101", 4, FromHex(address)));
}

TEST(MachineId, HashesByFinalisingTwice) {
  EXPECT_EQ(Hash("abc"), "ab32b7d610b8276088dc6cdcfe9adbf3");
  EXPECT_EQ(Hash("Mid2Failed"), "30908dae359c9665d70190674e7dc5a0");
  EXPECT_EQ(Hash(std::string(300, 'x')), Hash(std::string(259, 'x')));
  EXPECT_NE(Hash(std::string(258, 'x')), Hash(std::string(259, 'x')));
}

TEST(MachineId, IsReadBackFromItsCacheUnlessThatIsDamaged) {
  const std::string id = FreshMid();
  EXPECT_TRUE(std::regex_match(id, std::regex{"[0-9a-f]{32}"})) << id;
  EXPECT_EQ(Cache(), id + Hash(id));

  const std::string other = "0123456789abcdef0123456789abcdef";
  SetCache(other + ToUpper(Hash(other)));
  EXPECT_EQ(Mid(), other);

  for (const std::string& damaged : {other + Hash(other).substr(1), other + Hash(other) + "0", other + other}) {
    SetCache(damaged);
    EXPECT_EQ(Mid(), id);
    EXPECT_EQ(Cache(), id + Hash(id));
  }
}

TEST(MachineId, ASmallBufferCutsTheIdButNotTheCache) {
  const std::string id = FreshMid();
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kCacheKey);
  char narrow[32];
  EXPECT_EQ(GetMachineMidA(narrow, std::size(narrow)), 1);
  EXPECT_EQ(narrow, id.substr(0, 31));
  EXPECT_EQ(Cache(), id + Hash(id));

  wchar_t wide[33];
  EXPECT_EQ(GetMachineMidW(wide, std::size(wide)), 1);
  EXPECT_EQ(ToAnsi(wide), id.substr(0, 31));
  EXPECT_EQ(GetMachineMidW(wide, 0), 0);
  EXPECT_EQ(GetMachineMidA(nullptr, 100), 0);
}

TEST(MachineId, TakesTheBestDiskQueryAndTheLowestAddress) {
  FakeDevices devices;
  AddAdapter(devices, "{1}", "00aabbccddee");
  AddAdapter(devices, "{2}", "001122334455");
  AddAdapter(devices, "{3}", "");
  EXPECT_TRUE(std::regex_match(MidCpuText(), std::regex{".{12}:[0-9a-f]{8}"})) << MidCpuText();
  const auto id_with = [](const char* serial) { return Hash(MidCpuText() + serial + "001122334455"); };

  // From the last resort up to the first choice.
  devices.Answer("PhysicalDrive15", kSmartVersion, When("", 0, Bytes(24)));
  devices.Answer("PhysicalDrive15", kSmartReceive, When("00000000 000000000000ec00", 33, Identify(16, "AR1W")));
  EXPECT_EQ(FreshMid(), id_with("RAW1"));

  devices.Answer("PhysicalDrive3", kStorageQuery, When("", 12, Descriptor("ignored", 0)));
  EXPECT_EQ(FreshMid(), id_with(""));
  devices.Answer("PhysicalDrive2", kStorageQuery, When("", 12, Descriptor("202054532020")));
  EXPECT_EQ(FreshMid(), id_with("  ST"));

  constexpr char kSecondTarget[] =
      "1c000000 534353494449534b 10270000 01051b00 00000000 11020000 00000000 000000000000ec00 01";
  devices.Answer("Scsi0:", kScsiMiniport, [](ByteSpan) { return Bytes(557); });
  devices.Answer("Scsi1:", kScsiMiniport, When(kSecondTarget, 60, Identify(44, "CSIS")));
  EXPECT_EQ(FreshMid(), id_with("SCSI"));

  devices.Answer("PhysicalDrive1", kSmartVersion, When("", 0, FromHex("00000020")));
  devices.Answer("PhysicalDrive1", kSmartReceive, When("00020000 0001010000b0a100 01", 32, Identify(16, "  DC")));
  EXPECT_EQ(FreshMid(), id_with("  CD"));
  devices.Answer("PhysicalDrive0", kSmartVersion, When("", 0, FromHex("00000021")));
  devices.Answer("PhysicalDrive0", kSmartReceive, When("00020000 0001010000a0ec00 00", 32, Identify(16, "DW1-")));
  EXPECT_EQ(FreshMid(), id_with("WD-1"));
}

TEST(MachineId, TheTrustIdentityTakesTheFirstSerialAndTheLargestAddress) {
  FakeDevices devices;
  char text[100];
  ASSERT_GT(KwCertMachineIdString(text), 0);
  const std::string cpu = text;
  EXPECT_TRUE(std::regex_match(cpu, std::regex{".{12}:[1-9A-F][0-9A-F]{8,15}"})) << cpu;

  devices.Answer("PhysicalDrive0", kStorageQuery, When("", 12, Descriptor("outside", 0xFFFFFFFF)));
  devices.Answer("PhysicalDrive1", kStorageQuery, When("", 12, Descriptor("\tcontrol")));
  devices.Answer("PhysicalDrive2", kStorageQuery, When("", 12, Descriptor("2020202057442d574341")));
  AddAdapter(devices, "{1}", "00aabbccddee");
  AddAdapter(devices, "{2}", "001122334455");
  const std::string expected = cpu + "|ISKID:    WD-WCA|AC:00AABBCCDDEE";
  EXPECT_EQ(KwCertMachineIdString({text, expected.size() + 1}), static_cast<int>(expected.size()));
  EXPECT_EQ(text, expected);
  for (size_t size = 0; size <= expected.size(); ++size) EXPECT_EQ(KwCertMachineIdString({text, size}), -1) << size;
}

TEST(MachineId, DecodesSerials) {
  const std::pair<const char*, const char*> parts[] = {
      {"WD-WCAV123", "P:WD-WCAV123"}, {"4a4B", "P:JK"}, {"41424", "P:41424"}, {"4100", "P:4100"}, {"41\n42", "P:A"},
      {"AB-\x01z", "P:AB-"},
  };
  for (const auto& [serial, expected] : parts) {
    char part[20];
    KwAppendIdPart("P:", part, serial);
    EXPECT_STREQ(part, expected);
  }

  const std::tuple<const char*, const char*, const char*> descriptors[] = {
      {"44572D31", "DW-1", "WD1-"}, {"S1Z9X", "S1Z9X", "1S9ZX"}, {"4142  43", "AB", "BAC"},
      {"4101", "4101", "1410"},     {"S1\x01Z", "", ""},
  };
  for (const auto& [serial, plain, swapped] : descriptors) {
    EXPECT_EQ(MidDecodeDescriptorSerial(Descriptor(serial), 36, false), plain);
    EXPECT_EQ(MidDecodeDescriptorSerial(Descriptor(serial), 36, true), swapped);
  }

  EXPECT_EQ(MidDecodeWmiSerial(L"2020202044572d57414332313433363538373039"), L"    WDW-CA1234567890");
  EXPECT_FALSE(MidDecodeWmiSerial(L"0020202044572d57414332313433363538373039"));
  EXPECT_FALSE(MidDecodeWmiSerial(L"4457"));
}

TEST(MachineId, AsksWmi) {
  char serial[100] = {};
  ASSERT_TRUE(MidSerialByWmi(serial));
  EXPECT_STREQ(serial, "WINEHDISK");
}

}  // namespace
