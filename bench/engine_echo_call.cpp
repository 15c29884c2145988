// Measures an echo call of the phone engine on the test audio server
// (source tools/test-audio-env.sh first): the echo peer program answers and
// sends every voice frame back.
//
//   velnar_engine_echo_call latency [clicks]   mouth-to-ear delay of bursts
//                                              after silence
//   velnar_engine_echo_call continuous [seconds | --bench]
//                                              the same during continuous
//                                              speech, over a call of 120 s
//                                              (600 s with --bench): every
//                                              burst's delay, median, maximum,
//                                              drift per minute, the playback
//                                              queue's depth and the server's
//                                              latencies over time, and the
//                                              blocks given back
//   velnar_engine_echo_call cpu [seconds]      the process's CPU use and
//                                              wake-ups (per thread) while a
//                                              tone is talked through (default
//                                              30), then the same figures for
//                                              ALSA's own `arecord | aplay` at
//                                              20-ms periods, side by side
//   velnar_engine_echo_call idle [seconds]     the engine without a call or a
//                                              window (default 10): wake-ups
//                                              of the whole process and the
//                                              threads it runs
//   velnar_engine_echo_call cpu-engine [seconds]  the same with in-memory
//                                              devices clocked every 20 ms: the
//                                              engine, library and codec alone
//   velnar_engine_echo_call cpu-devices [seconds] the sound devices alone, every
//                                              captured buffer played straight
//                                              back: what the sound path costs
//                                              without engine and network
//
//   velnar_engine_echo_call --protocol=2 MODE ...  the same over IAX version
//                                              2 with µ-law, to the echo
//                                              service's version-2 side
//   velnar_engine_echo_call --capture-faster=PPM continuous ...
//                                              the same with a capture clock
//                                              that runs PPM parts per
//                                              million fast against the far
//                                              end's (see TimedWaveIn)
//
//   velnar_engine_echo_call --ctest MODE       as a CTest test (see
//                                              bench_run.h): a short run whose
//                                              targets are printed, or in full
//                                              with the targets held; skipped
//                                              (77) without the test server
//
// The sound devices are those the program would choose (VELNAR_AUDIO=alsa or
// pulse forces one, as for the phone); the first line printed names them.
//
// Wake-ups are the context switches (voluntary and involuntary) that the
// kernel counts per thread: each is the thread going to sleep or being put
// aside, so their rate is how often the thread runs.
//
// The tone player feeds "mic" with a 10-ms latency, which makes the test
// server deliver capture in the 20-ms rhythm of a sound card (longer player
// latencies deliver in bursts). VELNAR_BENCH_MIC_LATENCY_MS changes it.
//
// Latency: bursts of a 1000-Hz tone are played at once into the "mic" and
// the "speaker" sinks (a combined sink, loaded for the run); the recording
// of "speaker.monitor" then holds each burst on its left channel and the
// echo on its right one, and the delay is the distance between their onsets,
// on one clock. The noise gate withholds the silence between bursts, so the
// playback queue runs dry and waits for four blocks before it plays: bursts
// last 200 ms to get past that.
//
// Continuous: the same, with a quiet tone under 100-ms bursts, as a live
// microphone never goes digitally silent: the queue never runs dry, and each
// burst measures the delay the call has built up by then. It plays into
// "speaker" alone, which the phone hears and plays on through two remapped
// channels (OneSinkRig below). Beside the delays:
// the playback queue's unplayed blocks (sampled every 100 ms), the blocks it
// gave back to hold the delay, its restarts (one per pre-fill), the
// latencies that the sound server reports for the phone's two streams, the
// protocol library's jitter-buffer delay, the longest waits between
// captured buffers and between played blocks, and how late the machine woke
// a napping thread (StallProbe), per 10 s of the call.
#include "bench/bench_run.h"
#include "bench/stall_probe.h"
#include "engine/iax_phone.h"
#include "platform/alsa/alsa_wave_device.h"
#include "platform/audio_devices.h"
#include "platform/doubles/fake_wave_device.h"
#include "tests/support/echo_peer_process.h"
#include "tests/support/event_pump.h"
#include "tests/support/pactl.h"
#include "tests/support/process_sampler.h"
#include "tests/support/sine_tone.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace velnar;
using test::EchoPeerProcess;
using test::ProcessSampler;
using test::ProcessUsage;
using test::RunFor;

namespace {

constexpr int kRate = 8000;
constexpr int kSkipped = 77;  // CTest's SKIP_RETURN_CODE

// Whether missed targets fail the run: only in a full CTest run; by hand
// they are printed.
bool holdTargets = false;
// A brief run under the test command: it runs and prints, and holds only
// what load cannot spoil.
bool smokeRun = false;
// The protocol of the echo call (--protocol=2: version 2, µ-law first).
int protocolVersion = 1;

ProtocolSettings CallProtocol()
{
    ProtocolSettings protocol;
    protocol.version = protocolVersion;
    protocol.codecs = {Codec::Ulaw, Codec::Alaw, Codec::Gsm};
    return protocol;
}

// How much faster than the far end's clock the capture clock runs, in
// parts per million (--capture-faster=PPM): 0 for the test server's own.
int captureFasterPpm = 0;

// Takes --protocol=N and --capture-faster=PPM out of the arguments,
// wherever they stand.
bool TakeOptions(int& argc, char** argv)
{
    const std::string protocol = "--protocol=", faster = "--capture-faster=";
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(protocol, 0) == 0)
            protocolVersion = std::atoi(arg.c_str() + protocol.size());
        else if (arg.rfind(faster, 0) == 0)
            captureFasterPpm = std::atoi(arg.c_str() + faster.size());
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return (protocolVersion == 1 || protocolVersion == 2) && captureFasterPpm >= 0 &&
           captureFasterPpm <= 100000;
}

using SteadyClock = std::chrono::steady_clock;

// When loud sound passes each stage, on the process's clock: the first loud
// capture buffer after quiet, its first loud playback block, the restart that
// ends the pre-fill.
struct StageLog {
    std::vector<SteadyClock::time_point> captured, written, restarted;
    bool captureQuiet = true, playbackQuiet = true;
    uint64_t captureCopies = 0;  // buffers handed over twice (--capture-faster)
    // The longest wait between two captured buffers, and between two blocks
    // written to playback, since the depth recorder last took them.
    SteadyClock::time_point lastCapture{}, lastWrite{};
    double captureGapMs = 0, writeGapMs = 0;
};

// Notes the wait since the last event of its kind.
void NoteGap(SteadyClock::time_point& last, double& longestMs)
{
    const auto now = SteadyClock::now();
    if (last != SteadyClock::time_point{})
        longestMs =
            std::max(longestMs, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
}

// Pass-through devices that note the stages.
//
// The capture side can also run fast against the far end: with
// --capture-faster, one buffer in every 1,000,000/PPM is handed over twice,
// the copy in a buffer kept back from the device for it, as a microphone
// whose clock runs fast delivers more samples than the far end plays in the
// same time.
class TimedWaveIn : public WaveIn {
public:
    TimedWaveIn(std::unique_ptr<WaveIn> device, StageLog& log)
        : m_device(std::move(device)), m_log(log)
    {}
    int Open(DoneFn onDone) override
    {
        return m_device->Open([this, onDone](WaveHeader* header) {
            bool loud = test::AnyLouder(header->data, header->bytesRecorded, 3000);
            if (loud && m_log.captureQuiet)
                m_log.captured.push_back(SteadyClock::now());
            m_log.captureQuiet = !loud;
            NoteGap(m_log.lastCapture, m_log.captureGapMs);
            WaveHeader* copy = TakeCopy(*header);
            onDone(header);
            if (copy)
                onDone(copy);
        });
    }
    int Prepare(WaveHeader* h) override { return m_device->Prepare(h); }
    int Unprepare(WaveHeader* h) override { return m_device->Unprepare(h); }
    int AddBuffer(WaveHeader* h) override
    {
        if (captureFasterPpm > 0 && !m_spare) {
            m_spare = h;
            return WaveOk;
        }
        return m_device->AddBuffer(h);
    }
    int Start() override { return m_device->Start(); }
    int Stop() override { return m_device->Stop(); }
    int Reset() override
    {
        GiveBackSpare();
        return m_device->Reset();
    }
    int Close() override
    {
        GiveBackSpare();
        return m_device->Close();
    }

private:
    // The spare filled with a copy of the captured buffer, when one is due.
    WaveHeader* TakeCopy(const WaveHeader& captured)
    {
        if (captureFasterPpm == 0 || ++m_captured % (1000000 / uint64_t(captureFasterPpm)) != 0 ||
            !m_spare || m_spare->bufferLength < captured.bytesRecorded)
            return nullptr;
        std::memcpy(m_spare->data, captured.data, captured.bytesRecorded);
        m_spare->bytesRecorded = captured.bytesRecorded;
        m_spare->flags = (m_spare->flags | WaveDone) & ~uint32_t(WaveInQueue);
        ++m_log.captureCopies;
        return std::exchange(m_spare, nullptr);
    }
    // The device hands every buffer back at Reset and lets go at Close.
    void GiveBackSpare()
    {
        if (m_spare)
            m_device->AddBuffer(std::exchange(m_spare, nullptr));
    }

    std::unique_ptr<WaveIn> m_device;
    StageLog& m_log;
    WaveHeader* m_spare = nullptr;
    uint64_t m_captured = 0;
};

class TimedWaveOut : public WaveOut {
public:
    TimedWaveOut(std::unique_ptr<WaveOut> device, StageLog& log)
        : m_device(std::move(device)), m_log(log)
    {}
    int Open() override { return m_device->Open(); }
    int Prepare(WaveHeader* h) override { return m_device->Prepare(h); }
    int Unprepare(WaveHeader* h) override { return m_device->Unprepare(h); }
    int Write(WaveHeader* h) override
    {
        bool loud = test::AnyLouder(h->data, h->bufferLength, 3000);
        if (loud && m_log.playbackQuiet)
            m_log.written.push_back(SteadyClock::now());
        m_log.playbackQuiet = !loud;
        NoteGap(m_log.lastWrite, m_log.writeGapMs);
        return m_device->Write(h);
    }
    int Pause() override { return m_device->Pause(); }
    bool IsPlayingOut() const override { return m_device->IsPlayingOut(); }
    int Restart() override
    {
        m_log.restarted.push_back(SteadyClock::now());
        return m_device->Restart();
    }
    int Reset() override { return m_device->Reset(); }
    int Close() override { return m_device->Close(); }

private:
    std::unique_ptr<WaveOut> m_device;
    StageLog& m_log;
};

class PrintingOwner : public PhoneOwner {
public:
    void ShowStatus(const std::string& text) override
    {
        std::printf("status: %s\n", text.c_str());
        std::fflush(stdout);
        last = text;
    }
    std::string last;
};

QStringList RawFormat(int channels = 1)
{
    const char* latency = std::getenv("VELNAR_BENCH_MIC_LATENCY_MS");
    return {"--format=s16le", "--rate=8000", "--channels=" + QString::number(channels), "--raw",
            QString("--latency-msec=") + (latency && std::atoi(latency) > 0 ? latency : "10")};
}

// Bursts of 200 ms, one per second, after half a second of silence.
std::vector<int16_t> Tone(double seconds, double amplitude)
{
    return test::SineSamples(1000.0, size_t(seconds * kRate), amplitude);
}

std::vector<int16_t> BurstTrain(int bursts)
{
    std::vector<int16_t> samples(size_t(kRate / 2), 0);
    auto burst = Tone(0.2, 16000);
    for (int i = 0; i < bursts; ++i) {
        samples.insert(samples.end(), burst.begin(), burst.end());
        samples.insert(samples.end(), size_t(kRate * 0.8), 0);
    }
    return samples;
}

// Stereo with the samples on the left and silence on the right.
std::vector<int16_t> LeftOnly(const std::vector<int16_t>& mono)
{
    std::vector<int16_t> stereo(mono.size() * 2, 0);
    for (size_t i = 0; i < mono.size(); ++i)
        stereo[2 * i] = mono[i];
    return stereo;
}

// Sample indexes (per channel) where one channel of interleaved PCM rises
// above the level after 100 ms quiet.
std::vector<size_t> Onsets(const QByteArray& bytes, int channels = 1, int channel = 0)
{
    const auto* samples = reinterpret_cast<const int16_t*>(bytes.constData());
    size_t frames = size_t(bytes.size()) / 2 / size_t(channels);
    std::vector<size_t> onsets;
    size_t quiet = 0;
    for (size_t i = 0; i < frames; ++i) {
        if (std::abs(samples[i * size_t(channels) + size_t(channel)]) > 3000) {
            if (quiet >= kRate / 10)
                onsets.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

bool PlaceEchoCall(CIaxPhone& phone, PrintingOwner& owner, std::optional<EchoPeerProcess>& peer)
{
    EchoPeerProcess& echo = peer.emplace(true);
    const uint16_t port = protocolVersion == 2 ? echo.V2Port() : echo.Port();
    std::printf("protocol: version %d%s\n", protocolVersion, protocolVersion == 2 ? ", µ-law" : "");
    if (port == 0) {
        std::fprintf(stderr, "echo peer did not start\n");
        return false;
    }
    phone.Dial("127.0.0.1:" + std::to_string(port) + "/100");
    RunFor(1000);
    return owner.last == "Connected";
}

double MsBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The first entry at or after the instant, or the instant itself.
SteadyClock::time_point FirstFrom(const std::vector<SteadyClock::time_point>& times,
                                  SteadyClock::time_point instant)
{
    auto it = std::lower_bound(times.begin(), times.end(), instant);
    return it == times.end() ? instant : *it;
}

// Each direct onset paired with the first echo onset after it. An echo
// cannot come back sooner than one 20-ms capture buffer: sound there on the
// echo channel is the burst itself leaking across, and is reported rather
// than taken for an echo.
std::vector<double> EchoDelaysMs(const std::vector<size_t>& direct,
                                 const std::vector<size_t>& echoed, size_t* leakedOut = nullptr)
{
    constexpr size_t kSoonest = kRate / 50;
    std::vector<double> delays;
    size_t leaked = 0;
    for (size_t onset : direct) {
        if (auto at = std::lower_bound(echoed.begin(), echoed.end(), onset);
            at != echoed.end() && *at - onset < kSoonest) {
            ++leaked;
            continue;
        }
        auto echo = std::lower_bound(echoed.begin(), echoed.end(), onset + kSoonest);
        if (echo != echoed.end() && *echo - onset < size_t(kRate / 2))
            delays.push_back(double(*echo - onset) * 1000.0 / kRate);
    }
    if (leaked)
        std::printf("%zu bursts were on the echo channel at once: not measured\n", leaked);
    if (leakedOut)
        *leakedOut = leaked;
    return delays;
}

// The engine's own share of each burst's trip, on the process's clock.
void PrintEngineStages(const StageLog& log)
{
    for (auto captured : log.captured) {
        auto written = FirstFrom(log.written, captured);
        auto restarted = FirstFrom(log.restarted, written);
        std::printf(
            "  engine: capture done -> first block written %.1f ms (network and jitter "
            "buffer), -> playback resumed %.1f ms (pre-fill)\n",
            MsBetween(captured, written), MsBetween(written, restarted));
    }
}

// Each burst goes at once into "mic" and "speaker" through a combined sink,
// on the left channel only; the phone plays its echo on both. The left
// channel of the speaker's recording thus holds the burst, the right one its
// echo, on one clock.
int MeasureLatency(CIaxPhone& phone, PrintingOwner& owner, std::optional<EchoPeerProcess>& peer,
                   StageLog& log, int bursts)
{
    if (!PlaceEchoCall(phone, owner, peer))
        return 1;
    const QString module = test::PactlLoadModule(
        {"module-combine-sink", "sink_name=velnar_bench_both", "slaves=mic,speaker"});
    QProcess recorder, player;
    recorder.start("pacat", QStringList{"--record", "--device=speaker.monitor"} + RawFormat(2));
    RunFor(500);
    player.start("pacat", QStringList{"--playback", "--device=velnar_bench_both"} + RawFormat(2));
    player.waitForStarted(5000);
    auto train = LeftOnly(BurstTrain(bursts));
    player.write(reinterpret_cast<const char*>(train.data()), qint64(train.size() * 2));
    player.closeWriteChannel();
    RunFor(1000 * bursts + 1500);
    QByteArray recording = recorder.readAllStandardOutput();
    size_t leaked = 0;
    auto delaysMs = EchoDelaysMs(Onsets(recording, 2, 0), Onsets(recording, 2, 1), &leaked);
    for (QProcess* process : {&recorder, &player}) {
        process->kill();
        process->waitForFinished(2000);
    }
    test::PactlUnloadModule(module);
    for (double delay : delaysMs)
        std::printf("burst: %.1f ms from mouth to ear\n", delay);
    PrintEngineStages(log);
    if (delaysMs.empty()) {
        std::printf("no burst came back\n");
        // A smoke run whose few bursts all leaked across measured nothing,
        // which says nothing about the phone: the full run holds it.
        return leaked > 0 && smokeRun && owner.last == "Connected" ? 0 : 1;
    }
    std::sort(delaysMs.begin(), delaysMs.end());
    std::printf("mouth-to-ear latency: median %.1f ms, min %.1f ms, max %.1f ms over %zu bursts\n",
                delaysMs[delaysMs.size() / 2], delaysMs.front(), delaysMs.back(), delaysMs.size());
    return 0;
}

// ---- Continuous speech ----------------------------------------------------
// A real microphone never delivers digital silence: a quiet 300-Hz tone runs
// under the bursts (100 ms of 1000 Hz once a second), so the noise gate never
// closes, the playback queue never runs dry, and each burst measures the
// delay that the call has built up by then.

constexpr int kContinuousBurstMs = 100;

// One clock for the whole measurement. A combined sink feeding "mic" and
// "speaker" resamples its two slaves to line them up, at its own pace: over
// a call of minutes the two drifted apart by up to 3 ms a second and took
// 10 to 90 s to settle, which read as the phone's delay creeping. Here the
// train plays into "speaker" alone; the phone hears its left channel (a
// remapped monitor) and plays onto its right one (a remapped sink). Neither
// resamples nor buffers on its own, so the recording of "speaker.monitor"
// holds each burst and its echo as the one sink rendered them.
class OneSinkRig {
public:
    bool Load()
    {
        m_modules = {
            test::PactlLoadModule(
                {"module-remap-source", "source_name=velnar_bench_mouth", "master=speaker.monitor",
                 "channels=1", "master_channel_map=front-left", "channel_map=mono", "remix=no"}),
            test::PactlLoadModule({"module-remap-sink", "sink_name=velnar_bench_ear",
                                   "master=speaker", "channels=1", "master_channel_map=front-right",
                                   "channel_map=mono", "remix=no"})};
        if (m_modules[0].isEmpty() || m_modules[1].isEmpty()) {
            std::fprintf(stderr, "the sound server cannot remap channels\n");
            return false;
        }
        // The phone's devices open on the defaults these name.
        setenv("PULSE_SOURCE", "velnar_bench_mouth", 1);
        setenv("PULSE_SINK", "velnar_bench_ear", 1);
        return true;
    }
    ~OneSinkRig()
    {
        unsetenv("PULSE_SOURCE");
        unsetenv("PULSE_SINK");
        for (const QString& module : m_modules)
            if (!module.isEmpty())
                test::PactlUnloadModule(module);
    }

private:
    std::vector<QString> m_modules;
};

// One second per burst: the burst, then the quiet tone alone. The quiet tone
// stays well under the onset level, also after GSM coding.
std::vector<int16_t> ContinuousTrain(int seconds)
{
    std::vector<int16_t> samples(size_t(seconds) * kRate);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / kRate;
        double value = 1000 * std::sin(2 * std::numbers::pi * 300.0 * t);
        if (i % kRate < size_t(kRate * kContinuousBurstMs / 1000))
            value += 12000 * std::sin(2 * std::numbers::pi * 1000.0 * t);
        samples[i] = int16_t(value);
    }
    return samples;
}

// The sound server's latency figures (microseconds) of our own streams, as
// its command-line client lists them ("Buffer Latency", "Sink Latency" or
// "Source Latency" of the stream whose application is Velnar).
struct ServerLatency {
    double playbackBufferMs = -1, playbackDeviceMs = -1;
    double captureBufferMs = -1, captureDeviceMs = -1;
};

// Reads "<key>: <n> usec" in one listed stream; -1 when absent.
double UsecFieldMs(const QString& stream, const QString& key)
{
    const qsizetype at = stream.indexOf(key + ": ");
    if (at < 0)
        return -1;
    const QString rest = stream.mid(at + key.size() + 2);
    return rest.left(rest.indexOf(' ')).toDouble() / 1000.0;
}

// The listed stream (of `pactl list <what>`) that belongs to the phone.
QString PhoneStream(const QString& listing, const QString& header)
{
    for (const QString& stream : listing.split(header))
        if (stream.contains("application.name = \"Velnar\""))
            return stream;
    return {};
}

// Asks the server without blocking the event loop: the engine keeps running
// while the client does its round trip.
class LatencySampler {
public:
    void Request()
    {
        if (m_client.state() != QProcess::NotRunning)
            return;
        m_requested = true;
        m_client.start("sh", {"-c", "pactl list sink-inputs; echo @@; pactl list source-outputs"});
    }
    // The answer of the last request, once it has come.
    std::optional<ServerLatency> Take()
    {
        if (m_client.state() != QProcess::NotRunning || !m_requested)
            return std::nullopt;
        m_requested = false;
        const QStringList halves = QString::fromUtf8(m_client.readAllStandardOutput()).split("@@");
        if (halves.size() != 2)
            return std::nullopt;
        const QString out = PhoneStream(halves[0], "Sink Input #");
        const QString in = PhoneStream(halves[1], "Source Output #");
        return ServerLatency{UsecFieldMs(out, "Buffer Latency"), UsecFieldMs(out, "Sink Latency"),
                             UsecFieldMs(in, "Buffer Latency"), UsecFieldMs(in, "Source Latency")};
    }

private:
    QProcess m_client;
    bool m_requested = false;
};

// What the engine and the server held over one stretch of the call.
struct DepthStretch {
    int minBlocks = 1000, maxBlocks = 0;
    long sumBlocks = 0, samples = 0;
    uint64_t givenBackAtEnd = 0;
    size_t prefillsAtEnd = 0;  // playback restarted: after each pre-fill, and at the start
    std::optional<ServerLatency> server;
    // The protocol library's jitter buffer: how long it held received voice.
    int jitterMinMs = 100000, jitterMaxMs = -1;
    // The longest waits between captured buffers and between played blocks:
    // a late capture delays every block after it; a late block alone was
    // held up on its way back.
    double captureGapMs = 0, writeGapMs = 0;
    // How late the machine itself ran this process's sleeping probe.
    double machineLateMs = 0;
};

// Samples the playback queue's unplayed blocks every 100 ms and the
// server's latency every stretch (10 s).
class DepthRecorder {
public:
    static constexpr int kStretchSeconds = 10;
    DepthRecorder(const CIaxPhone& phone, StageLog& log, bench::StallProbe& probe)
        : m_phone(phone), m_log(log), m_probe(probe)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Sample(); });
        m_timer.start(100);
        m_stretches.emplace_back();
        m_server.Request();
    }
    const std::vector<DepthStretch>& Stretches() const { return m_stretches; }

private:
    void Sample()
    {
        DepthStretch& now = m_stretches.back();
        const int pending = m_phone.Playback().Pending();
        now.minBlocks = std::min(now.minBlocks, pending);
        now.maxBlocks = std::max(now.maxBlocks, pending);
        now.sumBlocks += pending;
        now.givenBackAtEnd = m_phone.Playback().GivenBackBlocks();
        now.prefillsAtEnd = m_log.restarted.size();
        now.captureGapMs = std::max(now.captureGapMs, std::exchange(m_log.captureGapMs, 0));
        now.writeGapMs = std::max(now.writeGapMs, std::exchange(m_log.writeGapMs, 0));
        now.machineLateMs = std::max(now.machineLateMs, m_probe.TakeLongestMs());
        if (const int jitterMs = m_phone.Figures().bufferDelayMs; jitterMs >= 0) {
            now.jitterMinMs = std::min(now.jitterMinMs, jitterMs);
            now.jitterMaxMs = std::max(now.jitterMaxMs, jitterMs);
        }
        if (auto server = m_server.Take())
            now.server = server;
        if (++now.samples == kStretchSeconds * 10) {
            m_stretches.emplace_back();
            m_server.Request();
        }
    }

    const CIaxPhone& m_phone;
    StageLog& m_log;
    bench::StallProbe& m_probe;
    QTimer m_timer;
    LatencySampler m_server;
    std::vector<DepthStretch> m_stretches;
};

void PrintStretches(const std::vector<DepthStretch>& stretches)
{
    std::printf("%8s %22s %10s %9s %26s %26s %18s %22s %17s\n", "call s",
                "queue blocks min/avg/max", "given back", "restarts", "playback buffer/sink ms",
                "capture buffer/source ms", "jitter buffer ms", "longest gap in/out ms",
                "machine late ms");
    int second = 0;
    for (const DepthStretch& s : stretches) {
        second += DepthRecorder::kStretchSeconds;
        if (s.samples == 0)
            continue;
        const ServerLatency l = s.server.value_or(ServerLatency{});
        std::printf(
            "%8d %8d %6.2f %6d %10llu %9zu %12.1f %12.1f %12.1f %12.1f %8d %8d %10.1f %10.1f "
            "%17.1f\n",
            second, s.minBlocks, double(s.sumBlocks) / double(s.samples), s.maxBlocks,
            (unsigned long long)s.givenBackAtEnd, s.prefillsAtEnd, l.playbackBufferMs,
            l.playbackDeviceMs, l.captureBufferMs, l.captureDeviceMs,
            s.jitterMaxMs < 0 ? -1 : s.jitterMinMs, s.jitterMaxMs, s.captureGapMs, s.writeGapMs,
            s.machineLateMs);
    }
}

// Least-squares slope of the delays over their times in the call, per minute.
double DriftMsPerMinute(const std::vector<std::pair<double, double>>& timedDelays)
{
    double n = double(timedDelays.size()), sumT = 0, sumD = 0, sumTT = 0, sumTD = 0;
    for (const auto& [t, d] : timedDelays) {
        sumT += t;
        sumD += d;
        sumTT += t * t;
        sumTD += t * d;
    }
    const double denominator = n * sumTT - sumT * sumT;
    return denominator > 0 ? 60.0 * (n * sumTD - sumT * sumD) / denominator : 0;
}

// Each direct onset with its echo's delay, and the onset's time in seconds.
std::vector<std::pair<double, double>> TimedEchoDelays(const QByteArray& recording)
{
    const auto direct = Onsets(recording, 2, 0), echoed = Onsets(recording, 2, 1);
    std::vector<std::pair<double, double>> timed;
    for (size_t onset : direct) {
        auto delays = EchoDelaysMs({onset}, echoed);
        if (!delays.empty())
            timed.emplace_back(double(onset) / kRate, delays.front());
    }
    return timed;
}

// Whether every target was met. The blocks given back are counted over the
// whole call.
bool PrintContinuousSummary(const std::vector<std::pair<double, double>>& timed, int seconds,
                            uint64_t givenBack)
{
    std::vector<double> delays;
    for (const auto& [t, d] : timed)
        delays.push_back(d);
    std::sort(delays.begin(), delays.end());
    const double median = delays[delays.size() / 2], worst = delays.back();
    const double drift = DriftMsPerMinute(timed);
    const double perTwenty = givenBack * 20.0 / seconds;
    std::printf(
        "continuous mouth-to-ear over %d s: median %.1f ms, min %.1f ms, max %.1f ms, drift %.2f "
        "ms/min over %zu bursts; %llu blocks given back (%.2f per 20 s)\n",
        seconds, median, delays.front(), worst, drift, delays.size(), (unsigned long long)givenBack,
        perTwenty);
    std::printf(
        "targets: median <= 100 ms: %s; max <= 120 ms: %s; drift <= 2 ms/min: %s; "
        "<= 1 given back per 20 s: %s\n",
        median <= 100 ? "met" : "missed", worst <= 120 ? "met" : "missed",
        std::abs(drift) <= 2 ? "met" : "missed", perTwenty <= 1 ? "met" : "missed");
    return median <= 100 && worst <= 120 && std::abs(drift) <= 2 && perTwenty <= 1;
}

// The machine's own stalls, and the bursts measured within a few seconds
// after one: a stall starves the queue whatever it does, and the pre-fill it
// causes takes the hold seconds to give back. Beside the call's figures, not
// instead of them.
void PrintMachineStalls(const std::vector<bench::StallProbe::Stall>& stalls,
                        const std::vector<std::pair<double, double>>& timed)
{
    constexpr double kSettleSeconds = 10;
    double longestMs = 0;
    for (const auto& stall : stalls)
        longestMs = std::max(longestMs, stall.lateMs);
    double afterMaxMs = 0, clearMaxMs = 0;
    size_t after = 0;
    for (const auto& [t, delay] : timed) {
        // The echo of a burst plays a few tenths of a second after its onset.
        const bool near = std::any_of(stalls.begin(), stalls.end(), [t = t](const auto& stall) {
            return stall.atSeconds <= t + 0.5 && t - stall.atSeconds <= kSettleSeconds;
        });
        after += near;
        double& worstMs = near ? afterMaxMs : clearMaxMs;
        worstMs = std::max(worstMs, delay);
    }
    std::printf(
        "machine stalls (a 2-ms nap woken over %.0f ms late): %zu, the longest %.1f ms; "
        "%zu bursts within %.0f s after one (max %.1f ms), the other %zu: max %.1f ms\n",
        bench::StallProbe::kStallMs, stalls.size(), longestMs, after, kSettleSeconds, afterMaxMs,
        timed.size() - after, clearMaxMs);
}

int MeasureContinuous(CIaxPhone& phone, PrintingOwner& owner, std::optional<EchoPeerProcess>& peer,
                      StageLog& log, int seconds)
{
    // The player reads the train from a file: a pipe this long would keep
    // this process busy feeding it.
    QTemporaryFile trainFile;
    auto train = LeftOnly(ContinuousTrain(seconds));
    const auto bytes = qint64(train.size() * 2);
    if (!trainFile.open() ||
        trainFile.write(reinterpret_cast<const char*>(train.data()), bytes) != bytes ||
        !trainFile.flush() || !PlaceEchoCall(phone, owner, peer))
        return 1;
    QProcess recorder, player;
    bench::StallProbe probe(SteadyClock::now());
    recorder.start("pacat", QStringList{"--record", "--device=speaker.monitor"} + RawFormat(2));
    RunFor(500);
    player.setStandardInputFile(trainFile.fileName());
    player.start("pacat", QStringList{"--playback", "--device=speaker"} + RawFormat(2));
    player.waitForStarted(5000);
    std::vector<DepthStretch> stretches;
    {
        DepthRecorder depths(phone, log, probe);
        RunFor(1000 * seconds + 1500);
        stretches = depths.Stretches();
    }
    QByteArray recording = recorder.readAllStandardOutput();
    for (QProcess* process : {&recorder, &player}) {
        process->kill();
        process->waitForFinished(2000);
    }
    const auto timed = TimedEchoDelays(recording);
    for (const auto& [t, d] : timed)
        std::printf("burst at %6.1f s: %.1f ms from mouth to ear\n", t, d);
    PrintStretches(stretches);
    if (captureFasterPpm > 0)
        std::printf("capture %d ppm fast: %llu buffers handed over twice\n", captureFasterPpm,
                    (unsigned long long)log.captureCopies);
    if (timed.empty()) {
        std::printf("no burst came back\n");
        // A two-second smoke call may end before its one burst returns
        // through a loaded server; the full run holds the measurement.
        return smokeRun && owner.last == "Connected" ? 0 : 1;
    }
    PrintMachineStalls(probe.Stalls(), timed);
    const bool met = PrintContinuousSummary(timed, seconds, phone.Playback().GivenBackBlocks());
    return owner.last == "Connected" && (met || !holdTargets) ? 0 : 1;
}

// Plays a tone into "mic" for the measurement's length. The player reads the
// samples from a file of its own: fed through a pipe, this process would wake
// up whenever the player takes more, and that work would count as the phone's.
class TonePlayer {
public:
    bool Start(int seconds)
    {
        auto samples = Tone(seconds + 2, 8000);
        const auto bytes = qint64(samples.size() * 2);
        if (m_file.open() &&
            m_file.write(reinterpret_cast<const char*>(samples.data()), bytes) == bytes &&
            m_file.flush()) {
            m_player.setStandardInputFile(QProcess::nullDevice());
            m_player.setStandardOutputFile(QProcess::nullDevice());
            m_player.setStandardErrorFile(QProcess::nullDevice());
            m_player.start("pacat", QStringList{"--playback", "--device=mic"} + RawFormat()
                                        << m_file.fileName());
            if (m_player.waitForStarted(5000))
                return true;
        }
        std::fprintf(stderr, "tone player did not start\n");
        return false;
    }
    ~TonePlayer()
    {
        m_player.kill();
        m_player.waitForFinished(2000);
    }

private:
    QProcess m_player;
    QTemporaryFile m_file;
};

// Runs the event loop for that long and prints the process's CPU use and
// wake-ups, and each thread's share.
ProcessUsage MeasureCpuFor(int seconds, const char* what)
{
    ProcessUsage usage = test::MeasureFor(seconds, {ProcessSampler(what, "/proc/self")}).front();
    test::PrintUsage(usage);
    return usage;
}

// ALSA's own capture piped into ALSA's own playback, at 20-ms periods, on
// the same default devices as the phone (the tone player keeps feeding
// "mic"). Both are measured through /proc.
std::optional<ProcessUsage> MeasureArecordAplay(int seconds)
{
    const QStringList format{"-q",
                             "-D",
                             "default",
                             "-t",
                             "raw",
                             "-f",
                             "S16_LE",
                             "-r",
                             "8000",
                             "-c",
                             "1",
                             "--period-time=20000",
                             "--buffer-time=160000"};
    QProcess recorder, player;
    recorder.setStandardOutputProcess(&player);
    recorder.setStandardErrorFile(QProcess::nullDevice());
    player.setStandardOutputFile(QProcess::nullDevice());
    player.setStandardErrorFile(QProcess::nullDevice());
    player.start("aplay", format);
    recorder.start("arecord", format);
    if (!player.waitForStarted(5000) || !recorder.waitForStarted(5000)) {
        std::fprintf(stderr, "arecord | aplay did not start\n");
        return std::nullopt;
    }
    RunFor(500);
    const QString recorderDir = "/proc/" + QString::number(recorder.processId());
    const QString playerDir = "/proc/" + QString::number(player.processId());
    auto usages = test::MeasureFor(
        seconds, {ProcessSampler("arecord", recorderDir), ProcessSampler("aplay", playerDir)});
    const bool ran = recorder.state() == QProcess::Running && player.state() == QProcess::Running;
    for (QProcess* process : {&recorder, &player}) {
        process->kill();
        process->waitForFinished(2000);
    }
    if (!ran) {
        std::fprintf(stderr, "arecord | aplay ended early\n");
        return std::nullopt;
    }
    return test::Combined("arecord | aplay (20-ms periods)", usages);
}

int MeasureCpu(CIaxPhone& phone, PrintingOwner& owner, std::optional<EchoPeerProcess>& peer,
               int seconds, const std::string& backend)
{
    if (!PlaceEchoCall(phone, owner, peer))
        return 1;
    TonePlayer player;
    if (!player.Start(2 * seconds + 2))
        return 1;
    RunFor(500);
    const ProcessUsage call = MeasureCpuFor(seconds, ("echo call (" + backend + ")").c_str());
    const bool connected = owner.last == "Connected";
    // The reference, in the same run on the same server: the call ends
    // first, so that only one of the two uses the devices.
    phone.HangUp();
    peer.reset();
    RunFor(500);
    const std::optional<ProcessUsage> reference = MeasureArecordAplay(seconds);
    if (!reference)
        return 1;
    test::PrintUsage(*reference);
    const double cpuRatio = reference->cpuSeconds > 0 ? call.cpuSeconds / reference->cpuSeconds : 0;
    std::printf("\n%-34s %10s %14s\n", "", "CPU %", "wake-ups/s");
    std::printf("%-34s %10.2f %14.1f\n", call.label.c_str(), call.CpuPercent(),
                call.wakeupsPerSecond);
    std::printf("%-34s %10.2f %14.1f\n", reference->label.c_str(), reference->CpuPercent(),
                reference->wakeupsPerSecond);
    std::printf("echo call / arecord|aplay: CPU %.2fx\n", cpuRatio);
    std::printf("targets: wake-ups <= 150/s: %s; CPU <= 0.6x arecord|aplay: %s\n",
                call.wakeupsPerSecond <= 150 ? "met" : "missed",
                cpuRatio <= 0.6 ? "met" : "missed");
    const bool met = call.wakeupsPerSecond <= 150 && cpuRatio <= 0.6;
    return connected && (met || !holdTargets) ? 0 : 1;
}

// The engine at rest, as the program is before its first call (devices
// made, nothing opened by a call), without a window.
int MeasureIdle(CIaxPhone& /*phone*/, int seconds, const std::string& backend)
{
    RunFor(1000);
    const ProcessUsage idle = MeasureCpuFor(seconds, ("idle engine (" + backend + ")").c_str());
    const size_t otherThreads = idle.threads.empty() ? 0 : idle.threads.size() - 1;
    std::printf("threads besides the main one: %zu\n", otherThreads);
    std::printf("targets: <= 1 wake-up/s: %s; no sound-server client threads: %s\n",
                idle.wakeupsPerSecond <= 1.0 ? "met" : "missed",
                otherThreads == 0 ? "met" : "missed");
    const bool met = idle.wakeupsPerSecond <= 1.0 && otherThreads == 0;
    return met || !holdTargets ? 0 : 1;
}

// In-memory devices clocked like a sound card: every 20 ms one tone buffer
// is captured and one block is played.
int MeasureEngineCpu(int seconds)
{
    PrintingOwner owner;
    auto waveIn = std::make_unique<FakeWaveIn>();
    auto waveOut = std::make_unique<FakeWaveOut>();
    FakeWaveIn* in = waveIn.get();
    FakeWaveOut* out = waveOut.get();
    CIaxPhone phone(owner, std::move(waveIn), std::move(waveOut), -1, CallProtocol());
    std::optional<EchoPeerProcess> peer;
    if (!PlaceEchoCall(phone, owner, peer))
        return 1;
    auto tone = Tone(0.02, 8000);
    std::vector<uint8_t> buffer(reinterpret_cast<const uint8_t*>(tone.data()),
                                reinterpret_cast<const uint8_t*>(tone.data()) + tone.size() * 2);
    QTimer period;
    period.setTimerType(Qt::PreciseTimer);
    QObject::connect(&period, &QTimer::timeout, [&] {
        in->Deliver(buffer);
        out->PlayN(1);
    });
    period.start(20);
    RunFor(500);
    MeasureCpuFor(seconds, "echo call on in-memory devices");
    std::printf("%zu blocks played\n", out->Written().size());
    return owner.last == "Connected" ? 0 : 1;
}

// Capture straight into playback, as the phone's devices run in a call,
// with eight capture buffers and playback blocks reclaimed once done.
int MeasureDeviceCpu(int seconds)
{
    constexpr uint32_t kBlockBytes = 320;
    AudioDevices devices = MakeAudioDevices();
    if (!devices.waveIn || !devices.waveOut) {
        std::fprintf(stderr, "no sound devices\n");
        return 1;
    }
    std::printf("sound devices: %s\n", devices.backend.c_str());
    auto in = std::move(devices.waveIn);
    auto out = std::move(devices.waveOut);
    std::vector<std::vector<uint8_t>> memory(8, std::vector<uint8_t>(kBlockBytes));
    std::vector<WaveHeader> headers(memory.size());
    struct Block {
        std::vector<uint8_t> samples;
        WaveHeader header;
    };
    std::deque<Block> playing;
    size_t played = 0;
    int rc = in->Open([&](WaveHeader* header) {
        while (!playing.empty() && (playing.front().header.flags & WaveDone)) {
            out->Unprepare(&playing.front().header);
            playing.pop_front();
            ++played;
        }
        Block& block = playing.emplace_back();
        block.samples.assign(header->data, header->data + header->bytesRecorded);
        block.header.data = block.samples.data();
        block.header.bufferLength = uint32_t(block.samples.size());
        if (block.header.bufferLength == 0 || out->Prepare(&block.header) != WaveOk ||
            out->Write(&block.header) != WaveOk)
            playing.pop_back();
        header->bytesRecorded = 0;
        in->AddBuffer(header);
    });
    if (rc != WaveOk || out->Open() != WaveOk) {
        std::fprintf(stderr, "cannot open the sound devices\n");
        return 1;
    }
    for (size_t i = 0; i < headers.size(); ++i) {
        headers[i].data = memory[i].data();
        headers[i].bufferLength = kBlockBytes;
        in->Prepare(&headers[i]);
        in->AddBuffer(&headers[i]);
    }
    TonePlayer player;
    if (!player.Start(seconds) || in->Start() != WaveOk)
        return 1;
    RunFor(500);
    MeasureCpuFor(seconds, "capture played straight back");
    std::printf("%zu blocks played\n", played);
    in->Reset();
    out->Reset();
    in->Close();
    out->Close();
    return played > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!TakeOptions(argc, argv)) {
        std::fprintf(stderr, "%s: --protocol takes 1 or 2, --capture-faster 0 to 100000 (ppm)\n",
                     argv[0]);
        return 2;
    }
    const bool ctest = bench::IsCtestRun(argc, argv);
    if (ctest) {
        --argc;
        ++argv;
        holdTargets = bench::IsFullRun();
        smokeRun = !holdTargets;
        bench::PrintRunKind(holdTargets);
    }
    std::string mode = argc > 1 ? argv[1] : "";
    // A smoke run: two seconds, or two bursts.
    int amount = argc > 2 ? std::atoi(argv[2]) : ctest && !holdTargets ? 2 : 0;
    if (ctest && mode != "cpu-engine" && !std::getenv("PULSE_SERVER"))
        return kSkipped;
    // The benchmark's own run of the continuous mode is a 10-minute call.
    const bool benchRun = holdTargets || std::find_if(argv + 1, argv + argc, [](const char* a) {
                                             return std::string(a) == "--bench";
                                         }) != argv + argc;
    if (mode == "cpu-engine")
        return MeasureEngineCpu(amount > 0 ? amount : 30);
    if ((mode != "latency" && mode != "continuous" && mode != "cpu" && mode != "cpu-devices" &&
         mode != "idle") ||
        !std::getenv("PULSE_SERVER")) {
        std::fprintf(stderr,
                     "usage: %s latency [bursts] | continuous [seconds|--bench] | cpu [seconds] | "
                     "idle [seconds]"
                     " | cpu-engine [seconds] | cpu-devices [seconds]\n"
                     "(needs the test audio server: source tools/test-audio-env.sh)\n",
                     argv[0]);
        return 2;
    }
    if (mode == "cpu-devices")
        return MeasureDeviceCpu(amount > 0 ? amount : 30);
    // Loaded before the phone opens its devices.
    OneSinkRig rig;
    if (mode == "continuous" && !rig.Load())
        return 1;
    // The devices the program would choose at start-up.
    AudioDevices devices = MakeAudioDevices();
    if (!devices.waveIn || !devices.waveOut) {
        std::fprintf(stderr, "no sound devices\n");
        return 2;
    }
    std::printf("sound devices: %s\n", devices.backend.c_str());
    PrintingOwner owner;
    StageLog log;
    CIaxPhone phone(owner, std::make_unique<TimedWaveIn>(std::move(devices.waveIn), log),
                    std::make_unique<TimedWaveOut>(std::move(devices.waveOut), log), -1,
                    CallProtocol());
    phone.m_nNoiseThreshold = 1;
    std::optional<EchoPeerProcess> peer;
    const int continuousSeconds = amount > 0 ? amount : benchRun ? 600 : 120;
    int result =
        mode == "latency"      ? MeasureLatency(phone, owner, peer, log, amount > 0 ? amount : 5)
        : mode == "continuous" ? MeasureContinuous(phone, owner, peer, log, continuousSeconds)
        : mode == "idle"
            ? MeasureIdle(phone, amount > 0 ? amount : 10, devices.backend)
            : MeasureCpu(phone, owner, peer, amount > 0 ? amount : 30, devices.backend);
    return result;
}
