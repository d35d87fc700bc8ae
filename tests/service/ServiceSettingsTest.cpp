// The settings a start or a reload takes from pvx.ini: the address keys'
// faults stop them with the key named, and each network service's keys are
// told apart, so that a reload re-opens only the service whose keys changed.
// And -s: the installed layout, without the start-up pause.
#include "events/PVXException.h"
#include "platform/Clock.h"
#include "service/ProcessEntry.h"
#include "service/ServiceState.h"
#include "snmp/usm/UsmUsers.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pvx {
namespace {

TEST(ServiceSettings, AnUnusableAddressStopsWithTheKeyNamed)
{
    struct Case {
        const char* ini;
        std::uint32_t event; // 0: read
        const char* detail;
    };
    const Case cases[] = {
        {"[SNMP]\nEnabled=1\nTrapHost=no-such-host.invalid\n", EVENT_ADDRESS_UNRESOLVED,
         "SNMP/TrapHost: \"no-such-host.invalid\""},
        {"[SNMP]\nEnabled=0\nTrapHost=no-such-host.invalid\n", 0, ""}, // not read without SNMP
        {"[Network]\nSourceAddress=192.0.2.1\n", EVENT_SOURCE_NOT_LOCAL, "Network/SourceAddress: \"192.0.2.1\""},
        {"[Network]\nSourceAddress=127.0.0.5\n", 0, ""}, // dotted, no reverse entry, on this host
        {"[Network]\nSourceAddress=2001:db8::1\n", EVENT_SOURCE_NOT_LOCAL, "Network/SourceAddress: \"2001:db8::1\""},
        {"[SNMP]\nEnabled=1\nTrapVersion=2\n", EVENT_TRAP_VERSION_BAD, "SNMP/TrapVersion: \"2\""},
        {"[SNMP]\nEnabled=1\nTrapInform=1\n", EVENT_TRAP_VERSION_BAD, "SNMP/TrapInform=1: SNMPv1 has no informs"},
        {"[SNMP]\nEnabled=1\nTrapVersion=3\nTrapUser=ops\n", EVENT_TRAP_USER_BAD,
         "SNMP/TrapUser: \"ops\" is no user of an enabled [SNMPv3]"},
        {"[SNMP]\nEnabled=1\nTrapHost=2001:db8::9\n", EVENT_TRAP_HOST_UNREACHABLE,
         "SNMP/TrapHost 2001:db8::9: SNMPv1 traps go to IPv4 managers only"},
        {"[SNMP]\nEnabled=1\nTrapHost=2001:db8::9\nTrapVersion=2c\nTrapInform=1\n", 0, ""},
        {"[SNMP]\nEnabled=1\nTrapHost=2001:db8::9\nTrapVersion=2c\n[Network]\nSourceAddress=127.0.0.1\n",
         EVENT_TRAP_HOST_UNREACHABLE, "SNMP/TrapHost 2001:db8::9: not reachable from Network/SourceAddress 127.0.0.1"},
        {"[HTTP]\nEnabled=1\nCertificate=/nonexistent/cert.pem\nKey=/nonexistent/key.pem\n", EVENT_HTTP_TLS_FILE,
         "HTTP/Certificate: \"/nonexistent/cert.pem\" cannot be read as a PEM file"},
        {"[HTTP]\nEnabled=0\nCertificate=/nonexistent/cert.pem\n", 0, ""}, // not read without HTTP
    };
    test::CTempDir folder;
    for (const Case& c : cases) {
        std::ofstream(folder.File("pvx.ini")) << c.ini;
        try {
            ReadSettings(CINIFile(folder.File("pvx.ini")));
            EXPECT_EQ(c.event, 0u) << c.ini;
        } catch (const CPVXException& e) {
            EXPECT_EQ(e.GetCode(), c.event) << c.ini;
            EXPECT_EQ(e.GetDetail(), c.detail);
        }
    }
}

// An SNMPv3 inform is localized to the receiver's engine: the sending user
// needs its keys unlocalized (Ku), and one localized to pvx stops the start.
TEST(ServiceSettings, AnInformUserNeedsKeysMadeWithoutAnEngine)
{
    const std::uint8_t engine[] = { 0x80, 0x00, 0x02, 0x16, 0x05, 1, 2, 3, 4, 5, 6, 7, 8 };
    const std::string ku = *usm::StoreKey(usm::EAuthProtocol::Sha1, "notify auth phrase");
    const std::string kul = *usm::StoreKey(usm::EAuthProtocol::Sha1, "notify auth phrase", engine);
    struct Case {
        std::string key, inform;
        std::uint32_t event;
    };
    const Case cases[] = { { ku, "1", 0 }, { kul, "0", 0 }, { kul, "1", EVENT_TRAP_USER_BAD } };
    test::CTempDir folder;
    for (const Case& c : cases) {
        std::ofstream(folder.File("pvx.ini")) << "[SNMP]\nEnabled=1\nTrapVersion=3\nTrapUser=n\nTrapInform=" << c.inform
                                              << "\n[SNMPv3]\nEnabled=1\nUser1=n,authNoPriv,SHA," << c.key << ",-,-,read\n";
        std::uint32_t event = 0;
        try {
            ReadSettings(CINIFile(folder.File("pvx.ini")));
        } catch (const CPVXException& e) {
            event = e.GetCode();
            EXPECT_NE(e.GetDetail().find("SNMPv3/User1"), std::string::npos) << e.GetDetail();
        }
        EXPECT_EQ(event, c.event) << c.inform << " " << c.key;
    }
}

TEST(ServiceSettings, EachServiceSeesOnlyItsOwnKeysChange)
{
    const std::string base = "[SNMP]\nEnabled=1\nAgentPort=161\nGetCommunity=a\n[Network]\nSourceAddress=\n[NetXCP]\nAgentPort=7010\n"
                             "[HTTP]\nEnabled=1\nPort=8080\n[NUT]\nEnabled=1\nPort=3493\n";
    struct Case {
        const char* from;
        const char* to;
        std::array<bool, 4> changed; // SNMP agent, HTTP server, RFC 9271 server, XCP relay
        bool serial;
    };
    const Case cases[] = {
        {"GetCommunity=a", "GetCommunity=b", {true, false, false, false}, false},
        {"Port=8080", "Port=8081", {false, true, false, false}, false},
        {"Port=3493", "Port=3494", {false, false, true, false}, false},
        {"Port=3493", "Port=3493\nUser1=admin:pvx3:x", {false, false, true, false}, false},
        {"AgentPort=7010", "AgentPort=7011", {false, false, false, true}, false},
        {"SourceAddress=", "SourceAddress=127.0.0.1", {true, true, true, true}, false},
        {"[HTTP]", "[Communications]\nCommunicationsPort=/dev/ttyS1\n[HTTP]", {false, false, false, false}, true},
        {"[HTTP]", "[Network]\nResponsiveLoop=1\n[HTTP]", {false, false, false, false}, false},
    };
    static_assert(kServiceSteps.size() == 4);
    test::CTempDir folder;
    auto prints = [&](const std::string& ini) {
        std::ofstream(folder.File("pvx.ini")) << ini;
        CINIFile file(folder.File("pvx.ini"));
        std::vector<std::string> out;
        for (const SServiceStep& step : kServiceSteps)
            out.push_back(KeysFingerprint(file, step.keys));
        out.push_back(KeysFingerprint(file, kSerialKeys));
        return out;
    };
    const auto before = prints(base);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        std::string ini = base;
        ini.replace(ini.find(c.from), std::string(c.from).size(), c.to);
        const auto after = prints(ini);
        for (std::size_t i = 0; i < kServiceSteps.size(); ++i)
            EXPECT_EQ(after[i] != before[i], c.changed[i]) << kServiceSteps[i].name;
        EXPECT_EQ(after[4] != before[4], c.serial);
    }
}

TEST(ServiceSettings, ARenewedCertificateChangesOnlyTheHttpServersPrint)
{
    test::CTempDir folder;
    const std::string ini = "[HTTP]\nEnabled=1\nCertificate=" + folder.File("c.pem") + "\nKey=" + folder.File("k.pem") + "\n";
    std::ofstream(folder.File("pvx.ini")) << ini;
    std::ofstream(folder.File("k.pem")) << "-----BEGIN PRIVATE KEY-----\n";
    auto prints = [&](const char* certificate) {
        std::ofstream(folder.File("c.pem")) << certificate;
        CINIFile file(folder.File("pvx.ini"));
        const SSettings settings = ReadSettings(file);
        std::vector<std::string> out;
        for (const SServiceStep& step : kServiceSteps)
            out.push_back(StepFingerprint(step, file, settings));
        return out;
    };
    const auto before = prints("-----BEGIN CERTIFICATE-----\nA\n");
    const auto after = prints("-----BEGIN CERTIFICATE-----\nB\n");
    for (std::size_t i = 0; i < kServiceSteps.size(); ++i)
        EXPECT_EQ(after[i] != before[i], std::string_view(kServiceSteps[i].name) == "HTTP server") << kServiceSteps[i].name;
}

// Records the sleeps instead of sleeping the long ones.
class CSleepRecorder : public IClockSource {
public:
    std::uint32_t WallMilliseconds() override { return RealClock().WallMilliseconds(); }
    std::time_t WallSeconds() override { return RealClock().WallSeconds(); }
    std::uint64_t MonotonicMilliseconds() override { return RealClock().MonotonicMilliseconds(); }
    void SleepMilliseconds(std::uint32_t ms) override { slept += ms; }
    std::uint64_t slept = 0;
};

TEST(ServiceOption, InstalledLayoutWithoutThePauseOnlyWithS)
{
    struct Case {
        std::vector<std::string> argv;
        const char* config;
        const char* state;
        const char* status;
        const char* catalog;
        std::uint64_t slept;
    };
    const Case cases[] = {
        {{"/usr/sbin/pvx", "-s"}, "/etc/pvx/pvx.ini", "/var/lib/pvx", "/run/pvx/pvx.status", "/usr/share/pvx/messages", 0},
        {{"pvx", "/S", "-c", "my.ini"}, "my.ini", "/var/lib/pvx", "/run/pvx/pvx.status", "/usr/share/pvx/messages", 0},
        {{"/opt/x/pvx", "-c", "-s"}, "-s", "", "/var/pvx.status", "/opt/x/messages", 120000}, // -s is the file
        {{"/opt/x/pvx"}, "/opt/x/pvx.ini", "", "/var/pvx.status", "/opt/x/messages", 120000},
        {{"pvx"}, "pvx.ini", "", "/var/pvx.status", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[0] + " " + (c.argv.size() > 1 ? c.argv[1] : ""));
        CSleepRecorder clock;
        CScopedClock useClock(clock);
        std::vector<std::string> words = c.argv;
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        ::g_szMessagesPath[0] = '\0';
        CPortability portability;
        portability.ParseCommandLine(static_cast<int>(words.size()), argv.data());
        EXPECT_EQ(portability.GetConfigPath(), c.config);
        EXPECT_EQ(portability.GetStateDirectory(), c.state);
        EXPECT_EQ(portability.GetStatusPath(), c.status);
        EXPECT_STREQ(::g_szMessagesPath, c.catalog);
        EXPECT_EQ(clock.slept, c.slept);
    }
    ::g_szMessagesPath[0] = '\0';
}

} // namespace
} // namespace pvx
