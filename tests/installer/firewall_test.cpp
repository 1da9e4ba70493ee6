// Wine's firewall objects answer everything with success, so these tests put their own in the same classes' place.
#include "installer/system/firewall.h"

#include <map>

#include "common/com.h"
#include "common/files.h"
#include "tests/support/test_support.h"

#include <netfw.h>

namespace {

// Gives a method that these tests don't need a body, since a class with a pure virtual method left
// can't be created.
#define UNSUPPORTED(method, ...) \
  STDMETHODIMP method(__VA_ARGS__) override { return E_NOTIMPL; }

// The defaults are the opposite of what the installer should set, so a setter that it forgets
// shows up in the comparison with Open().
struct Entry {
  std::wstring name;
  NET_FW_SCOPE scope = NET_FW_SCOPE_LOCAL_SUBNET;
  NET_FW_IP_VERSION ip_version = NET_FW_IP_VERSION_V4;
  VARIANT_BOOL enabled = VARIANT_FALSE;

  bool operator==(const Entry&) const = default;
};

// Shared by all fakes. The entries, keyed by the program's path, outlive the COM objects through
// which they were made.
struct FirewallState {
  std::map<std::wstring, Entry> entries;
  bool service_runs = true;
  bool refuses_changes = false;
  int live_objects = 0;
} firewall;

// Lets a getter or setter be one expression. Both arguments must have the same type, which is why
// callers convert a BSTR first or name the type.
template <typename Value>
HRESULT Assign(Value& target, Value value) {
  target = std::move(value);
  return S_OK;
}

template <typename Interface>
class Fake : public Interface {
 public:
  Fake() { ++firewall.live_objects; }
  // Must be virtual, because Release deletes through this base and the derived object owns
  // strings.
  virtual ~Fake() { --firewall.live_objects; }

  // No other interface can be reached from a fake, so code under test has to manage with the
  // pointers it is handed.
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is copied, as the member is gone after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  UNSUPPORTED(GetTypeInfoCount, UINT*)
  UNSUPPORTED(GetTypeInfo, UINT, LCID, ITypeInfo**)
  UNSUPPORTED(GetIDsOfNames, REFIID, LPOLESTR*, UINT, LCID, DISPID*)
  UNSUPPORTED(Invoke, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)

 private:
  // Starts at 1: the reference belongs to whoever receives the new object, so the fakes hand it
  // out without AddRef.
  ULONG references_ = 1;
};

// Serves both as the blank object that the installer creates and as the one that a lookup in the
// list returns.
struct Application : Fake<INetFwAuthorizedApplication> {
  explicit Application(Entry initial = {}) : entry(std::move(initial)) {}

  STDMETHODIMP put_Name(BSTR name) override { return Assign(entry.name, std::wstring{name}); }
  STDMETHODIMP put_ProcessImageFileName(BSTR file) override { return Assign(path, std::wstring{file}); }
  STDMETHODIMP get_IpVersion(NET_FW_IP_VERSION* version) override { return Assign(*version, entry.ip_version); }
  STDMETHODIMP put_IpVersion(NET_FW_IP_VERSION version) override { return Assign(entry.ip_version, version); }
  STDMETHODIMP get_Scope(NET_FW_SCOPE* scope) override { return Assign(*scope, entry.scope); }
  STDMETHODIMP put_Scope(NET_FW_SCOPE scope) override { return Assign(entry.scope, scope); }
  STDMETHODIMP get_Enabled(VARIANT_BOOL* enabled) override { return Assign(*enabled, entry.enabled); }
  STDMETHODIMP put_Enabled(VARIANT_BOOL enabled) override { return Assign(entry.enabled, enabled); }
  UNSUPPORTED(get_Name, BSTR*)
  UNSUPPORTED(get_ProcessImageFileName, BSTR*)
  UNSUPPORTED(get_RemoteAddresses, BSTR*)
  UNSUPPORTED(put_RemoteAddresses, BSTR)

  std::wstring path;
  // The path stays outside, as it is the key under which Add files the entry.
  Entry entry;
};

struct Applications : Fake<INetFwAuthorizedApplications> {
  STDMETHODIMP Add(INetFwAuthorizedApplication* added) override {
    // The cast holds because the only objects with this interface here are Application objects.
    const auto& application = *static_cast<Application*>(added);
    // A refusal leaves the map untouched, since the element is created only in the other branch.
    // An entry with the same path is overwritten.
    return firewall.refuses_changes ? E_ACCESSDENIED : Assign(firewall.entries[application.path], application.entry);
  }
  STDMETHODIMP Remove(BSTR path) override { return firewall.entries.erase(path) ? S_OK : E_FAIL; }
  STDMETHODIMP Item(BSTR path, INetFwAuthorizedApplication** found) override {
    // Checked first because operator[] would insert a missing entry. The object returned holds a
    // copy, so changes to it reach the list only through Add.
    if (!firewall.entries.contains(path)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *found = new Application{firewall.entries[path]};
    return S_OK;
  }
  UNSUPPORTED(get_Count, LONG*)
  UNSUPPORTED(get__NewEnum, IUnknown**)
};

struct Profile : Fake<INetFwProfile> {
  STDMETHODIMP get_AuthorizedApplications(INetFwAuthorizedApplications** list) override {
    *list = new Applications;
    return S_OK;
  }
  UNSUPPORTED(get_Type, NET_FW_PROFILE_TYPE*)
  UNSUPPORTED(get_FirewallEnabled, VARIANT_BOOL*)
  UNSUPPORTED(put_FirewallEnabled, VARIANT_BOOL)
  UNSUPPORTED(get_ExceptionsNotAllowed, VARIANT_BOOL*)
  UNSUPPORTED(put_ExceptionsNotAllowed, VARIANT_BOOL)
  UNSUPPORTED(get_NotificationsDisabled, VARIANT_BOOL*)
  UNSUPPORTED(put_NotificationsDisabled, VARIANT_BOOL)
  UNSUPPORTED(get_UnicastResponsesToMulticastBroadcastDisabled, VARIANT_BOOL*)
  UNSUPPORTED(put_UnicastResponsesToMulticastBroadcastDisabled, VARIANT_BOOL)
  UNSUPPORTED(get_RemoteAdminSettings, INetFwRemoteAdminSettings**)
  UNSUPPORTED(get_IcmpSettings, INetFwIcmpSettings**)
  UNSUPPORTED(get_GloballyOpenPorts, INetFwOpenPorts**)
  UNSUPPORTED(get_Services, INetFwServices**)
};

struct Policy : Fake<INetFwPolicy> {
  STDMETHODIMP get_CurrentProfile(INetFwProfile** profile) override {
    // The failure comes at this step, after the manager and the policy were handed out normally,
    // so those must be released on the error path too.
    if (!firewall.service_runs) return HRESULT_FROM_WIN32(EPT_S_NOT_REGISTERED);
    *profile = new Profile;
    return S_OK;
  }
  UNSUPPORTED(GetProfileByType, NET_FW_PROFILE_TYPE, INetFwProfile**)
};

struct Manager : Fake<INetFwMgr> {
  STDMETHODIMP get_LocalPolicy(INetFwPolicy** policy) override {
    *policy = new Policy;
    return S_OK;
  }
  UNSUPPORTED(get_CurrentProfileType, NET_FW_PROFILE_TYPE*)
  UNSUPPORTED(RestoreDefaults)
  UNSUPPORTED(IsPortAllowed, BSTR, NET_FW_IP_VERSION, LONG, BSTR, NET_FW_IP_PROTOCOL, VARIANT*, VARIANT*)
  UNSUPPORTED(IsIcmpTypeAllowed, NET_FW_IP_VERSION, BSTR, BYTE, VARIANT*, VARIANT*)
};

// Stands in for a class as long as it lives.
template <typename Object>
class Factory final : public IClassFactory {
 public:
  explicit Factory(const wchar_t* program_id) {
    CLSID class_id{};
    EXPECT_EQ(CLSIDFromProgID(program_id, &class_id), S_OK);
    // The registration makes COM use this factory for the class within the process, and one
    // registration serves any number of creations. The program id itself must already be known to
    // the system.
    EXPECT_EQ(CoRegisterClassObject(class_id, this, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
  }
  ~Factory() { CoRevokeClassObject(cookie_); }

  STDMETHODIMP QueryInterface(REFIID id, void** object) override {
    // No AddRef is needed, as the counts below are fixed.
    return id == IID_IUnknown || id == IID_IClassFactory ? Assign<void*>(*object, this) : E_NOINTERFACE;
  }
  // The fixture owns the factory, so references never decide its lifetime; the constants only say
  // that it is still alive.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // The requested interface isn't looked at, so the caller has to ask for the one that Object
  // implements.
  STDMETHODIMP CreateInstance(IUnknown*, REFIID, void** object) override { return Assign<void*>(*object, new Object); }
  UNSUPPORTED(LockServer, BOOL)

 private:
  DWORD cookie_ = 0;
};

// The entry that a complete change should leave: any address, any IP version, enabled.
Entry Open(std::wstring name) { return {std::move(name), NET_FW_SCOPE_ALL, NET_FW_IP_VERSION_ANY, VARIANT_TRUE}; }

class Firewall : public testing::Test {
 protected:
  void SetUp() override { firewall = {}; }
  // Finds a reference that the code under test forgot to release, on failing paths as well.
  void TearDown() override { EXPECT_EQ(firewall.live_objects, 0); }

 private:
  // Declared first so that COM is ready before the factories register and is still there when they
  // revoke.
  ComScope com_;
  Factory<Manager> managers_{L"HNetCfg.FwMgr"};
  Factory<Application> applications_{L"HNetCfg.FwAuthorizedApplication"};
};

}  // namespace

TEST_F(Firewall, ListsTheInstallerAndRemovesItAgain) {
  ASSERT_TRUE(AddSelfFirewallException());
  EXPECT_EQ(firewall.entries, (std::map<std::wstring, Entry>{{ModulePath(), Open(L"Nuv安全中心")}}));
  EXPECT_TRUE(RemoveSelfFirewallException());
  EXPECT_TRUE(firewall.entries.empty());
  // Nothing is left to remove, and that counts as a failure.
  EXPECT_FALSE(RemoveSelfFirewallException());
}

TEST_F(Firewall, RewritesAnEntryOnlyWhenItsSettingsDiffer) {
  // The first row differs only in its name, which isn't a reason to rewrite, so the old name
  // stays. Each other row has one wrong setting, and the rewrite brings the new name with it.
  const std::pair<Entry, std::wstring> cases[] = {
      {Open(L"old"), L"old"},
      {{L"old", NET_FW_SCOPE_ALL, NET_FW_IP_VERSION_ANY, VARIANT_FALSE}, L"new"},
      {{L"old", NET_FW_SCOPE_LOCAL_SUBNET, NET_FW_IP_VERSION_ANY, VARIANT_TRUE}, L"new"},
      {{L"old", NET_FW_SCOPE_ALL, NET_FW_IP_VERSION_V4, VARIANT_TRUE}, L"new"},
  };
  for (const auto& [before, name] : cases) {
    firewall.entries[L"C:\\a.exe"] = before;
    EXPECT_TRUE(AddFirewallException(L"C:\\a.exe", L"new"));
    EXPECT_EQ(firewall.entries[L"C:\\a.exe"], Open(name));
  }
}

TEST_F(Firewall, FailsWithoutTheRightOrTheService) {
  firewall.refuses_changes = true;
  EXPECT_FALSE(AddSelfFirewallException());
  // The assignment also resets the other fields, so changes are allowed again and the service
  // alone is at fault. It sets the object count to 0 too, so all fakes must be gone by now.
  firewall = {.service_runs = false};
  EXPECT_FALSE(AddSelfFirewallException());
  EXPECT_FALSE(RemoveSelfFirewallException());
}
