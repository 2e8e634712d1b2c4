// The smallest host: one node on a device that has nothing to drive. Its one
// control interface is the loopback; it accepts every transport the node
// hands it. Runs until SIGINT or SIGTERM; exit status 1 when the node cannot
// be configured or started.
//
//   smallest_host CONFIG.json [CONFIG2.json ...]
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <thread>

#include <vantrel/nmos/node.h>

namespace nmos = vantrel::nmos;

// Runs one node whose host side answers from constants, the system clocks or a bare true or false,
// with no hardware behind it. The main thread creates the node, configures it and then blocks in
// the start call, while a second thread waits for a signal and stops the node. A failed step
// raises that same signal, so success and failure share one path: stop, join, wait, destroy.
class LoopbackDevice : public nmos::System {
public:
    bool getNetworkInterfaces(GetNetworkInterfaces& request) override {
        request.names = {"lo"};
        // The key must match the entry in names, and the count below covers this single interface.
        request.interfaces["lo"] = {"", "127.0.0.1", "00-00-00-00-00-00"};
        request.controlInterfaceCount = 1;
        return true;
    }
    // CLOCK_TAI is UTC plus the kernel's own offset, which stays 0 until something sets it.
    // setTaiOffset below discards its argument, so it never shifts this reading.
    bool getTaiTime(timespec& now) override { return clock_gettime(CLOCK_TAI, &now) == 0; }
    bool activateResource(ActivateResource&) override { return true; }
    bool setTransport(ActivateResource&) override { return true; }
    bool deactivateResource(ResourceRequest&) override { return true; }
    bool peerNodesChanged(PeerNodesChanged&) override { return true; }
    bool privateControl(const std::string&) override { return true; }
    bool getResourceEnabled(GetResourceEnabled&) override { return true; }
    bool resourceConfigChanged(ResourceRequest&) override { return true; }
    bool setPtpDomain(SetPtpDomain&) override { return true; }
    bool getPtpDomain(SetPtpDomain&) override { return true; }
    bool getPtpClockInfo(GetPtpClockInfo&) override { return true; }
    bool getSystemTimingInfo(SystemTimingInfo&) override { return false; }  // the node writes the clock lines
    bool setSystemTimingInfo(const SystemTimingInfo&) override { return true; }
    bool getUtcTime(timespec& now) override { return clock_gettime(CLOCK_REALTIME, &now) == 0; }
    bool setTaiOffset(int32_t) override { return true; }
    bool getFirmwareVersion(std::string& version) override {
        version = "1.0";
        return true;
    }
    bool reboot() override { return false; }
    // Like the other getters that ignore their argument, this reports success and leaves the
    // request's fields as the caller filled them.
    bool getVpidCode(GetVpidCode&) override { return true; }
    bool getVideoFormat(GetVideoFormat&) override { return true; }
    bool setVideoFormat(const GetVideoFormat&) override { return true; }
    bool getAudioFormat(GetAudioFormat&) override { return true; }
    bool getTransportParameters(GetTransportParameters&) override { return true; }
    bool setAudioFormat(const GetAudioFormat&) override { return true; }
    bool setResourceEnabled(const GetResourceEnabled&) override { return true; }
    bool setTransportParameters(const GetTransportParameters&) override { return true; }
    bool getJpegXsVideoInfo(GetJpegXsVideoInfo&) override { return true; }
    bool getTroff(GetTroff&) override { return true; }
    bool setTroff(const GetTroff&) override { return true; }
    bool getVideoTimingInfo(GetVideoTimingInfo&) override { return true; }
    bool setVpidCode(const GetVpidCode&) override { return true; }
    bool getMeasuredSampleRate(GetMeasuredSampleRate&) override { return true; }
    bool start() override { return true; }
    void stop() override {}
    void wait() override {}
    bool configureHardwareInterface(const cJSON*) override { return true; }
    std::string getHardwareInterfaceSchema() override { return ""; }
};

class HostApplication : public nmos::Application {
public:
    nmos::System* createSystem() override { return new LoopbackDevice; }  // the node owns it
    bool addRoutes() override { return true; }
};

int main(int argc, char** argv) {
    sigset_t stopSignals;  // blocked in every thread; the stopper takes them
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit the mask, so this must come before the node or the stopper can create
    // one. sigwait also needs its signals blocked, or their default action could end the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    HostApplication application;
    nmos::Node* node = nmos::nmos_node_create(&application);
    // Started after node is assigned, because the lambda captures it by reference.
    std::thread stopper([&] {
        int received;
        sigwait(&stopSignals, &received);
        nmos::nmos_node_stop(node);  // nmos_node_start returns on the main thread
    });
    bool ok = argc > 1;
    // Files are applied in command-line order, and the first failure skips the rest.
    for (int i = 1; ok && i < argc; ++i) ok = nmos::nmos_node_apply_config_from_file(node, argv[i]);
    // The UUID file must be set before the configuration is finished, since resources take their
    // UUIDs from that table as they are built.
    ok = ok && nmos::nmos_node_set_uuid_file(node, "/var/opt/vantrel/uuid_table.json") &&
         nmos::nmos_node_finish_config(node) && nmos::nmos_node_start(node);
    // With no arguments argc is 1, so ok is false, nothing is applied or started, and this signal
    // releases the stopper; the exit status is 1.
    if (!ok) kill(getpid(), SIGTERM);  // the stopper stops the node
    // The stopper uses node, so it must end before the node is destroyed.
    stopper.join();
    nmos::nmos_node_wait(node);
    nmos::nmos_node_destroy(node);
    return ok ? 0 : 1;
}
