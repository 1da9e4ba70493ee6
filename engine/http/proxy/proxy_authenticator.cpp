#include "engine/http/proxy/proxy_authenticator.h"

#include "common/encoding.h"
#include "common/format.h"
#include "engine/http/proxy/base64.h"
#include "engine/http/proxy/ntlm.h"

namespace {

bool AppendLine(std::string& line, std::string_view scheme, const std::optional<std::string>& token) {
  if (!token || token->size() >= kAuthTokenLimit) return false;
  line += Format("Proxy-Authorization: %s %s\r\n", scheme, *token);
  return true;
}

unsigned char* SspiText(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

void ProxyAuthenticator::SetCredentials(const ProxyRecord& proxy) {
  // Split while the text is wide: in code page 936 the second byte of a character may equal a backslash.
  const std::wstring_view account = proxy.user;
  const size_t backslash = account.find(L'\\');
  domain_ = backslash == account.npos ? std::string{} : ToAnsi(account.substr(0, backslash));
  user_ = ToAnsi(backslash == account.npos ? account : account.substr(backslash + 1));
  password_ = ToAnsi(proxy.password);
  host_ = ToAnsi(proxy.host);
}

bool ProxyAuthenticator::MakeBasic(std::string& line) const {
  return AppendLine(line, kBasicScheme, Base64Encode(AsBytes(user_ + ':' + password_)));
}

bool ProxyAuthenticator::MakeNtlm(std::string_view challenge, std::string& line) const {
  const std::string& domain = domain_.empty() ? host_ : domain_;
  if (challenge.empty()) return AppendLine(line, kNtlmScheme, BuildNtlmType1(host_, domain));
  const NtlmIdentity identity{host_, domain, user_, password_};
  return AppendLine(line, kNtlmScheme, BuildNtlmType3(ChallengeText(challenge, kNtlmScheme), identity));
}

bool ProxyAuthenticator::MakeNegotiate(std::string_view challenge, std::string& line) {
  std::optional<Bytes> token;
  if (challenge.empty()) {
    if (AcquireCredentials()) token = InitContext(std::nullopt);
  } else if (std::optional<Bytes> input = DecodeChallenge(ChallengeText(challenge, scheme_)); input && context_) {
    token = InitContext(std::move(input));
  }
  return token && AppendLine(line, scheme_, Base64Encode(*token));
}

void ProxyAuthenticator::FreeCredentials() {
  if (context_) DeleteSecurityContext(&*context_);
  if (credentials_) FreeCredentialsHandle(&*credentials_);
  context_.reset();
  credentials_.reset();
}

bool ProxyAuthenticator::AcquireCredentials() {
  FreeCredentials();
  SEC_WINNT_AUTH_IDENTITY_A identity{.User = SspiText(user_),
                                     .UserLength = user_.size(),
                                     .Domain = SspiText(domain_),
                                     .DomainLength = domain_.size(),
                                     .Password = SspiText(password_),
                                     .PasswordLength = password_.size(),
                                     .Flags = SEC_WINNT_AUTH_IDENTITY_ANSI};
  CredHandle handle{};
  TimeStamp expiry;
  if (FAILED(AcquireCredentialsHandleA(nullptr, scheme_.data(), SECPKG_CRED_OUTBOUND, nullptr, &identity, nullptr,
                                       nullptr, &handle, &expiry))) {
    return false;
  }
  credentials_ = handle;
  return true;
}

std::optional<Bytes> ProxyAuthenticator::InitContext(std::optional<Bytes> input) {
  SecBuffer in{.cbBuffer = input ? input->size() : 0,
               .BufferType = SECBUFFER_TOKEN,
               .pvBuffer = input ? input->data() : nullptr};
  SecBufferDesc inputs{SECBUFFER_VERSION, 1, &in};
  Bytes token(kAuthTokenLimit);
  SecBuffer out{token.size(), SECBUFFER_TOKEN, token.data()};
  SecBufferDesc outputs{SECBUFFER_VERSION, 1, &out};

  CtxtHandle context = context_.value_or(CtxtHandle{});
  ULONG attributes = 0;
  TimeStamp expiry;
  const SECURITY_STATUS status = InitializeSecurityContextA(
      &*credentials_, input ? &context : nullptr, host_.data(), ISC_REQ_CONFIDENTIALITY, 0, SECURITY_NETWORK_DREP,
      input ? &inputs : nullptr, 0, &context, &outputs, &attributes, &expiry);
  if (FAILED(status)) return std::nullopt;
  context_ = context;
  if (input && status != SEC_E_OK) return std::nullopt;
  token.resize(out.cbBuffer);
  return token;
}
