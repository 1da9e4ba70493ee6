# Everything that ties the installer to one deployment. Override a value when configuring, for example
#   scripts/build -DCONFIG_URL=http://config.example.com/setup.cab
# The defaults name the test network and reach nothing outside it.

deployment_setting(PRIMARY_DOMAIN "orvane.test" "Domain from which configuration and licence addresses are accepted")
deployment_setting(SECONDARY_DOMAIN "nuv.test" "Second domain from which they are accepted")
deployment_setting(CONFIG_URL "http://config.orvane.test/setup.cab" "Address of the configuration cabinet")
deployment_setting(HOME_PAGE_URL "http://www.orvane.test/" "Home page, offered by the damaged-package notice")
deployment_setting(LICENSE_URL "http://www.orvane.test/license.html" "Licence agreement, unless setup.ini names one")
deployment_setting(DOWNLOAD_HOST "download.orvane.test" "Server of /setup.exe and /setupbeta.exe")

deployment_setting(STEP_STATS_HOST "stats.orvane.test" "Server of /instcomp.htm, the step statistics")
deployment_setting(DOWNLOAD_STATS_HOST "stats.orvane.test" "Server of /dimana.htm, the download reports")
deployment_setting(TRACK_LOG_HOST "log.orvane.test" "Server of /uplog.php, which takes the engine's track logs")
deployment_setting(TRACK_LOG_TOKEN "0123456789abcdef0123456789abcdef" "32 lower-case hex digits sent with a track log")

deployment_setting(META_HOST "meta.orvane.test" "Server of the torrents, /<FILE ID>.trt")
deployment_setting(TRACKER_HOST "tracker.orvane.test" "Tracker, on UDP port 80")
deployment_setting(TRACKER_AGENT_HOST "agent.orvane.test" "TCP relay of the tracker, on port 80")
deployment_setting(TRACKER_FALLBACK_IP "127.0.0.2" "Tracker and relay when their names do not resolve")
deployment_setting(STUN_HOST "stun.orvane.test" "The deployment's own STUN server")
deployment_setting(PUBLIC_STUN_HOST "stun.nuv.test" "STUN server tried when the own one does not answer")
deployment_setting(DNS_PROXY_IP "127.0.0.3" "DNS proxy, unless livep.dat names one")

deployment_setting(PROXY_PASSWORD_KEY "507qwhtz" "DES key of stored proxy passwords: three digits, five small letters")

# key1.public to key4.public, as tools/make_keys.py writes them. Left empty, development keys are made in build/keys.
set(SIGNING_KEYS_DIR "" CACHE PATH "Folder of the four public keys that packages are checked with")
deployment_setting(VIDEO_SITE_DOMAIN "video.test" "Domain in a server's cookie that marks the video site's network")
deployment_setting(VIDEO_SITE_TAG "vs" "What the track log calls that network")
