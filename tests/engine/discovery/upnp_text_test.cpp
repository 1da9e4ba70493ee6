#include "engine/peer/nat/upnp_text.h"

#include "common/format.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kRouter[] = "192.168.1.1";
const std::string kPpp = "urn:schemas-upnp-org:service:WANPPPConnection:1";
const std::string kIp = "urn:schemas-upnp-org:service:WANIPConnection:1";
const std::vector<std::string> kTargets{kPpp, kIp};

std::string Service(const std::string& type, const std::string& control) {
  return Format("<service><serviceType>%s</serviceType>\n<controlURL>%s</controlURL></service>", type, control);
}

}  // namespace

TEST(UpnpText, AUrlMustNameTheRouter) {
  const std::pair<const char*, const char*> cases[] = {
      {" http://192.168.1.1:5000/root.xml\r\nX: y", "5000 /root.xml"},
      {"http://192.168.1.1", "80 /"},
      {"http://192.168.1.11/root.xml", "refused"},
      {"http://192.168.1.1.evil.test/", "refused"},
      {"http://192.168.1.1@127.0.0.1/", "refused"},
      {"http://192.168.1.1:65616/", "refused"},
      {"192.168.1.1/root.xml", "refused"},
  };
  for (const auto& [text, expected] : cases) {
    const std::optional<UpnpUrl> url = SplitUpnpUrl(text, kRouter);
    EXPECT_EQ(url ? Format("%u %s", url->port, url->path) : "refused", expected) << text;
  }
}

TEST(UpnpText, ReadsSearchAnswers) {
  EXPECT_EQ(SearchTargets(0), kTargets);
  for (const char* refused : {"", "HTTP/1.1 404 Not Found\r\n", "HTTP/1.1\r\nA 200 B", "NOTIFY * HTTP/1.1\r\n"}) {
    EXPECT_FALSE(SuccessfulResponse(refused)) << refused;
  }
  const std::string text = "HTTP/1.1 200 OK\r\nX-Location: a\r\nST: " + kIp + "\r\nLocation: http://b/c\r\n\r\n";
  const SearchAnswer answer = ParseSearchAnswer(SuccessfulResponse(text).value(), kTargets).value();
  EXPECT_EQ(answer.target, kIp);
  EXPECT_EQ(answer.location, "http://b/c");
  EXPECT_FALSE(ParseSearchAnswer("\r\nST: upnp:rootdevice\r\nLOCATION: http://b/c\r\n", kTargets));
  EXPECT_FALSE(ParseSearchAnswer("\r\nST: " + kIp, kTargets));
}

TEST(UpnpText, FindsTheControlUrl) {
  const UpnpUrl location = SplitUpnpUrl("http://192.168.1.1:5000/a/root.xml", kRouter).value();
  const struct {
    std::string text, service, url;
  } cases[] = {
      {Service(kIp, "/ip") + Service(kPpp, "/ppp"), kPpp, "http://192.168.1.1:5000/ppp"},
      {Service("other", "/x") + Service(kIp, "/ip"), kIp, "http://192.168.1.1:5000/ip"},
      {"<URLBase>http://192.168.1.1:81</URLBase>" + Service(kIp, "/ip"), kIp, "http://192.168.1.1:81/ip"},
      {Service(kIp, "ip"), "", ""},
      {"<service><serviceType>" + kIp + "</serviceType></service>" + Service("other", "/x"), "", ""},
  };
  for (const auto& c : cases) {
    const DeviceDescription device = ParseDescription(c.text, location, kTargets);
    EXPECT_EQ(device.service_type, c.service) << c.text;
    EXPECT_EQ(device.control_url, c.url) << c.text;
  }
}
