// fanview-sim over a real socket in the private namespace: the datagrams that
// arrive on the sensor's group are the pairs buildPair makes, in order, as
// many as were asked for; Ctrl+C and SIGTERM end a run cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "intake/packet.hpp"
#include "platform/udp_socket.hpp"
#include "support/scratch_directory.hpp"
#include "support/test_support.hpp"
#include "tools/sim/sim_pair.hpp"

extern char** environ;

namespace {

// A socket joined to the sensor's group, as the viewer opens it.
class GroupReceiver {
public:
    GroupReceiver() : socketHandle(openMulticastReceiver(kMulticastGroup, kMulticastPort, kReceiveTimeoutMs, false))
    {
        EXPECT_NE(socketHandle, kNoSocket) << std::strerror(errno);
        // Room for a burst: the test reads as fast as it can, but need not keep pace.
        const int bytes = 8 << 20;
        if (setsockopt(socketHandle, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) < 0)
            setsockopt(socketHandle, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    ~GroupReceiver() { closeSocket(socketHandle); }

    // The next datagram, or an empty vector when none came within
    // `milliseconds`; its sender's address in `source` when one is given.
    std::vector<uint8_t> next(int milliseconds, uint32_t* source = nullptr)
    {
        const timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
        setsockopt(static_cast<int>(socketHandle), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::vector<uint8_t> buffer(kPacketCapacity);
        const ReceiveResult result = receiveDatagram(socketHandle, buffer.data(), buffer.size());
        EXPECT_NE(result.status, ReceiveStatus::failed) << std::strerror(result.errorCode);
        buffer.resize(result.status == ReceiveStatus::received ? static_cast<size_t>(result.length) : 0);
        if (source != nullptr) *source = result.source;
        return buffer;
    }

private:
    SocketHandle socketHandle;
};

// One run of the simulator with its standard error going to a file.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args) : logPath(logPathForThisTest())
    {
        std::vector<std::string> command = {FANVIEW_SIM_PATH};
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : command) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(error, 0) << std::strerror(error);
    }

    ~SimProcess()
    {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    void signal(int number) { kill(pid, number); }

    // Exit status once the process has ended; -1 (and the process killed)
    // when it is still running after 20 seconds.
    int exitStatus()
    {
        int status = 0;
        for (int i = 0; i < 2000; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "fanview-sim did not end";
        return -1;
    }

    std::string errorOutput() const { return readWholeFile(logPath); }

private:
    static std::string logPathForThisTest()
    {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');  // parameterised names hold a slash
        return "sim_stderr_" + name + ".txt";
    }

    std::string logPath;
    pid_t pid = -1;
    bool exited = false;
};

// The datagrams a run with `args` puts on the wire for its first `pairs` pairs.
std::vector<std::vector<uint8_t>> expectedDatagrams(const std::vector<std::string>& args, uint64_t pairs)
{
    SimOptions options;
    std::string error;
    EXPECT_EQ(parseSimOptions(args, options, error), ParseOutcome::run) << error;
    std::vector<std::vector<uint8_t>> datagrams;
    SimPair pair;
    for (uint64_t k = 0; k < pairs; ++k) {
        buildPair(options, k, pair);
        if (pair.sendFirst) datagrams.push_back(pair.first);
        if (pair.sendSecond) datagrams.push_back(pair.second);
    }
    return datagrams;
}

class SimOnTheWire : public testing::TestWithParam<std::vector<std::string>> {
protected:
    void SetUp() override { requireLoopbackOnlyNetwork(); }
};

TEST_P(SimOnTheWire, EveryPairArrivesInOrderAndTheCountMatches)
{
    std::vector<std::string> args = {"--count", "300", "--rate", "1000", "--beams", "16", "--samples", "100"};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    const std::vector<std::vector<uint8_t>> expected = expectedDatagrams(args, 300);

    GroupReceiver receiver;
    SimProcess sim(args);
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::vector<uint8_t> datagram = receiver.next(3000);
        ASSERT_FALSE(datagram.empty()) << "datagram " << i << " of " << expected.size() << " never came";
        ASSERT_EQ(datagram, expected[i]) << "datagram " << i;
    }
    EXPECT_TRUE(receiver.next(300).empty()) << "more datagrams than pairs asked for";
    EXPECT_EQ(sim.exitStatus(), 0);
    const std::string log = sim.errorOutput();
    EXPECT_NE(log.find("Target level follows Y = 250000 * e^(-0.004 * X)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Sent 300 pairs (" + std::to_string(expected.size()) + " datagrams)\n"), std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Streams, SimOnTheWire,
                         testing::Values(std::vector<std::string>{"--seed", "3"},
                                         std::vector<std::string>{"--drop-first", "7", "--drop-second", "0.1",
                                                                  "--short-first", "11", "--header-only-second", "5"}));

class SimStops : public testing::TestWithParam<int> {
protected:
    void SetUp() override { requireLoopbackOnlyNetwork(); }
};

TEST_P(SimStops, OnAStopSignalAfterTheLastWholePair)
{
    const std::vector<std::string> args = {"--rate", "200", "--beams", "8", "--samples", "50"};
    GroupReceiver receiver;
    SimProcess sim(args);
    for (int i = 0; i < 20; ++i) ASSERT_FALSE(receiver.next(3000).empty());
    sim.signal(GetParam());
    EXPECT_EQ(sim.exitStatus(), 0);
    size_t received = 20;
    while (!receiver.next(300).empty()) ++received;

    // Whatever arrived is the run's first pairs, whole, as the summary says.
    ASSERT_EQ(received % 2, 0u);
    const std::string log = sim.errorOutput();
    EXPECT_NE(log.find("Sent " + std::to_string(received / 2) + " pairs (" + std::to_string(received) + " datagrams)"),
              std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, SimStops, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

TEST(SimCommandLine, ABadValueEndsWithStatus2AndSaysWhy)
{
    requireLoopbackOnlyNetwork();
    GroupReceiver receiver;
    SimProcess sim({"--samples", "0", "--count", "5"});
    EXPECT_EQ(sim.exitStatus(), 2);
    EXPECT_NE(sim.errorOutput().find("--samples: expected a whole number from 1 to 65535, got \"0\""),
              std::string::npos)
        << sim.errorOutput();
    EXPECT_TRUE(receiver.next(300).empty()) << "nothing is sent";
}

// --source plays one of several sensors: every datagram comes from that
// address; one that is not this host's ends the run before anything is sent.
TEST(SimSource, EveryDatagramComesFromTheAddressGiven)
{
    requireLoopbackOnlyNetwork();
    GroupReceiver receiver;
    SimProcess sim({"--source", "127.0.0.3", "--count", "20", "--rate", "500", "--beams", "8", "--samples", "50"});
    for (int i = 0; i < 40; ++i) {
        uint32_t source = 0;
        ASSERT_FALSE(receiver.next(3000, &source).empty()) << "datagram " << i;
        const uint8_t* address = reinterpret_cast<const uint8_t*>(&source);  // network byte order
        ASSERT_EQ(std::vector<int>(address, address + 4), (std::vector<int>{127, 0, 0, 3})) << "datagram " << i;
    }
    EXPECT_EQ(sim.exitStatus(), 0);

    SimProcess stranger({"--source", "192.0.2.1", "--count", "5"});
    EXPECT_EQ(stranger.exitStatus(), 1);
    EXPECT_NE(stranger.errorOutput().find("fanview-sim: cannot send from 192.0.2.1: "), std::string::npos)
        << stranger.errorOutput();
    EXPECT_TRUE(receiver.next(300).empty()) << "nothing is sent";
}

}  // namespace
