#include "engine/http/proxy/proxy_types.h"

#include <cstring>

#include "common/text.h"
#include "engine/core/queue/task_queue.h"

ProxyKind KindOf(ProxyType type) {
  if (type == ProxyType::CustomHttp || type == ProxyType::IeHttp) return ProxyKind::Http;
  if (type == ProxyType::CustomSocks || type == ProxyType::IeSocks) return ProxyKind::Socks;
  return ProxyKind::None;
}

ProxyCredential MakeProxyCredential(ProxyType type, const ProxyRecord& proxy) {
  ProxyCredential credential{.proxy_type = type, .auth_type = proxy.auth_type, .port = proxy.port};
  CopyText(credential.host, proxy.host);
  CopyText(credential.user, proxy.user);
  CopyText(credential.password, proxy.password);
  return credential;
}

ProxyRecord ProxyOf(const ProxyCredential& credential) {
  return {.kind = KindOf(credential.proxy_type),
          .auth_type = credential.auth_type,
          .host = std::wstring{FieldText(credential.host)},
          .port = static_cast<uint16_t>(credential.port),
          .user = std::wstring{FieldText(credential.user)},
          .password = std::wstring{FieldText(credential.password)}};
}

bool PostProxyCredential(const ProxyCredential& credential) {
  return TaskQueue::PostData(0, HttpMsgProxyAuth, {reinterpret_cast<const uint8_t*>(&credential), sizeof credential});
}

std::optional<ProxyCredential> ReadProxyCredential(ByteSpan message_data) {
  ProxyCredential credential;
  if (message_data.size() != sizeof credential) return std::nullopt;
  std::memcpy(&credential, message_data.data(), sizeof credential);
  return credential;
}
