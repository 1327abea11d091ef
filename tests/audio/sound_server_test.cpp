// The sound server goes away while music plays, and comes back. The test runs
// a PulseAudio of its own (this user, a temporary runtime and config folder, a
// null sink at 48 kHz float, no autospawn), records the sink's monitor with
// parec, and runs tessera_mixer_probe: a frame loop at 60 Hz that plays a music
// whose every frame says where it is (a ramp from -0.9 to 0.9 over 20 seconds).
// The server is stopped for about two seconds and started again: the program
// must keep its frames coming, log the loss once, and play the music again from
// where it would have been had the server never left.
#include "demo_process.h"
#include "audio_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tessera/audio/mixer.h>

using namespace tessera;
using namespace tessera::test;
using tessera::e2e::Demo;

namespace {

constexpr u32 RATE = 48000;
constexpr s64 TRACK_FRAMES = s64{RATE} * 20;

f64 ramp(s64 frame) {
    return -0.9 + 1.8 * f64(frame) / f64(TRACK_FRAMES);
}
f64 frame_of(f32 value) {
    return (f64(value) + 0.9) / 1.8 * f64(TRACK_FRAMES);
}

std::string find_program(const char *name) {
    for (const char *dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        std::string p = std::string(dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

struct Server {
    std::string dir, socket;
    std::vector<std::string> env;
    Demo process;

    Server() {
        char name[] = "/tmp/tessera-pulse-XXXXXX";
        dir = mkdtemp(name);
        socket = dir + "/native";
        std::filesystem::create_directories(dir + "/config/pulse");
        std::ofstream(dir + "/default.pa") << "load-module module-null-sink sink_name=null rate=48000 channels=2 "
                                              "format=float32le\n"
                                              "load-module module-native-protocol-unix socket="
                                           << socket << " auth-anonymous=1\nset-default-sink null\n";
        std::ofstream(dir + "/config/pulse/daemon.conf") << "default-sample-rate = 48000\n"
                                                            "default-sample-format = float32le\n"
                                                            "exit-idle-time = -1\n";
        std::ofstream(dir + "/config/pulse/client.conf") << "autospawn = no\n";
        env = {"XDG_RUNTIME_DIR=" + dir, "XDG_CONFIG_HOME=" + dir + "/config", "HOME=" + dir,
               "PULSE_RUNTIME_PATH=" + dir + "/runtime", "PULSE_SERVER=unix:" + socket,
               "PULSE_CLIENTCONFIG=" + dir + "/config/pulse/client.conf"};
    }
    ~Server() {
        stop();
        std::filesystem::remove_all(dir);
    }
    bool start() {
        unlink(socket.c_str());
        if (!process.start_program(find_program("pulseaudio"),
                                   {"-n", "--daemonize=no", "--use-pid-file=false", "--disable-shm=yes",
                                    "--log-target=stderr", "--log-level=error", "-F", dir + "/default.pa"},
                                   env)) {
            return false;
        }
        for (int i = 0; i < 500; i++) {
            if (access(socket.c_str(), F_OK) == 0) return true;
            process.drain(10);
        }
        return false;
    }
    void stop() {
        if (process.pid > 0) {
            kill(process.pid, SIGTERM);
            process.wait_exit(5000);
        }
    }
};

// The ramp as parec captured it: for each stretch where consecutive frames step
// by one frame of the ramp, its first frame's position in the track and length.
struct Stretch {
    f64 first = 0;
    s64 length = 0;
};
std::vector<Stretch> ramp_stretches(const std::string &raw) {
    std::vector<Stretch> out;
    size_t frames = raw.size() / 8;
    const f32 *s = reinterpret_cast<const f32 *>(raw.data());
    const f64 step = 1.8 / f64(TRACK_FRAMES);
    for (size_t i = 0; i < frames; i++) {
        bool music = s[2 * i] != 0 && s[2 * i] == s[2 * i + 1];
        if (!music) continue;
        if (!out.empty() && i > 0 && std::fabs(f64(s[2 * i]) - s[2 * i - 2] - step) < step / 4) {
            out.back().length++;
        } else {
            out.push_back({frame_of(s[2 * i]), 1});
        }
    }
    return out;
}

// The music: its frames say where they are.
std::string write_ramp_track(const Server &server) {
    std::vector<f32> samples(static_cast<size_t>(TRACK_FRAMES) * 2);
    for (s64 i = 0; i < TRACK_FRAMES; i++) samples[2 * i] = samples[2 * i + 1] = static_cast<f32>(ramp(i));
    std::string track = server.dir + "/ramp.wav";
    std::vector<u8> wav = make_wav(samples, 2, RATE, Wav_Encoding::F32);
    std::ofstream(track, std::ios::binary).write(reinterpret_cast<const char *>(wav.data()), wav.size());
    return track;
}

// parec writes straight into a file: through a pipe, a busy test could fall
// behind and make it drop what it records.
bool start_recorder(Demo *parec, const Server &server, const std::string &file) {
    return parec->start_program("/bin/sh",
                                {"-c", "exec " + find_program("parec") +
                                           " -d null.monitor --format=float32le --rate=48000 --channels=2 "
                                           "--raw --latency-msec=20 > " + file},
                                server.env);
}

std::string read_all(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> probe_environment(const Server &server) {
    std::vector<std::string> env = server.env;
    env.push_back("SDL_AUDIODRIVER=pulseaudio");
    env.push_back("TESSERA_LOG_LEVEL=1");
#ifdef TESSERA_PROBE_LSAN_SUPPRESSIONS
    // Under the sanitizer: what libpulse keeps after its server died
    // (probe_lsan.supp). Put first, so it is the one the probe reads.
    env.push_back("LSAN_OPTIONS=suppressions=" TESSERA_PROBE_LSAN_SUPPRESSIONS ":print_suppressions=0");
#endif
    return env;
}

size_t count_of(const std::string &haystack, const std::string &text) {
    size_t n = 0;
    for (size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + 1)) n++;
    return n;
}

class Sound_Server : public ::testing::Test {
protected:
    void SetUp() override {
        if (find_program("pulseaudio").empty() || find_program("parec").empty()) {
            GTEST_SKIP() << "pulseaudio or parec is not installed";
        }
    }
};

TEST_F(Sound_Server, MusicGoesOnFromWhereItWouldHaveBeenWhenTheServerComesBack) {
    Server server;
    std::string track = write_ramp_track(server);
    ASSERT_TRUE(server.start()) << server.process.err;
    auto record = [&](Demo *parec, const std::string &file) { return start_recorder(parec, server, file); };
    Demo before, after, probe;
    ASSERT_TRUE(record(&before, server.dir + "/before.raw"));
    ASSERT_TRUE(probe.start_program(TESSERA_MIXER_PROBE, {track, "9"}, probe_environment(server)));
    auto pump = [&](int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            before.drain(0);
            after.drain(0);
            probe.drain(0);
            server.process.drain(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    ASSERT_TRUE(probe.wait_for_output("Probe: playing", 5000)) << probe.out << probe.err;
    pump(3000);

    // The server goes: the recorder goes with it.
    auto lost_at = std::chrono::steady_clock::now();
    server.stop();
    before.wait_exit(2000);
    pump(2000);
    ASSERT_TRUE(server.start()) << server.process.err;
    ASSERT_TRUE(record(&after, server.dir + "/after.raw"));
    auto back_at = std::chrono::steady_clock::now();
    pump(3000);
    int status = probe.wait_exit(10000);
    kill(after.pid, SIGTERM);
    after.wait_exit(2000);
    const std::string captured_before = read_all(server.dir + "/before.raw");
    const std::string captured_after = read_all(server.dir + "/after.raw");

    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << probe.out << probe.err;
    // One loss, one return.
    auto count = [&](const std::string &text) { return count_of(probe.out, text); };
    EXPECT_EQ(count(MIXER_DEVICE_LOST), 1u) << probe.out;
    EXPECT_EQ(count("Audio: playing through the default device again"), 1u) << probe.out;
    // The frame loop never stalled on the server's absence or return.
    long long frames = 0;
    double worst_ms = 0;
    int open = 0, playing = 0;
    size_t summary = probe.out.rfind("frames ");
    ASSERT_NE(summary, std::string::npos) << probe.out;
    sscanf(probe.out.c_str() + summary, "frames %lld worst_frame_ms %lf device_open %d playing %d", &frames,
           &worst_ms, &open, &playing);
    EXPECT_GT(frames, 9 * 60 * 9 / 10) << "frames in 9 seconds at 60 Hz";
    EXPECT_LT(worst_ms, 250.0) << "a frame waited on the sound server";
    EXPECT_EQ(open, 1);
    EXPECT_EQ(playing, 1);
    RecordProperty("frames", static_cast<int>(frames));
    RecordProperty("worst_frame_us", static_cast<int>(worst_ms * 1000));
    printf("%lld frames, worst %.2f ms\n%s\n", frames, worst_ms, probe.out.c_str());
    

    // Before the loss: the music from its start.
    std::vector<Stretch> first = ramp_stretches(captured_before);
    ASSERT_FALSE(first.empty()) << "no music captured before the server went (" << captured_before.size() << " bytes)";
    const Stretch &longest_before = *std::max_element(
        first.begin(), first.end(), [](const Stretch &a, const Stretch &b) { return a.length < b.length; });
    EXPECT_GT(longest_before.length, RATE) << "a second of uninterrupted music";
    f64 reached = first.back().first + f64(first.back().length);

    // After: the music again, continuing where the wall clock says it would be,
    // not where it stopped. From the last frame heard before the loss to the
    // first heard after, about as many frames pass as seconds did.
    std::vector<Stretch> second = ramp_stretches(captured_after);
    ASSERT_FALSE(second.empty()) << "no music after the server came back (" << captured_after.size() << " bytes)";
    const Stretch &resumed = second.front();
    // Whole stretches of music again (a busy machine may break them up).
    s64 heard_after = 0, longest_after = 0;
    for (const Stretch &st : second) {
        heard_after += st.length;
        longest_after = std::max(longest_after, st.length);
    }
    EXPECT_GT(heard_after, RATE / 2) << "half a second of music after";
    EXPECT_GT(longest_after, RATE / 4) << "a quarter of a second of uninterrupted music after";
    f64 gap_seconds = (resumed.first - reached) / RATE;
    f64 wall_seconds = std::chrono::duration<f64>(back_at - lost_at).count();
    printf("heard up to %.3f s, again from %.3f s: %.3f s later; the server was away %.3f s\n", reached / RATE,
           resumed.first / RATE, gap_seconds, wall_seconds);
    EXPECT_GT(gap_seconds, wall_seconds - 0.5);
    EXPECT_LT(gap_seconds, wall_seconds + 2.0);
}

// No server when the program starts: one message, silence, and the music plays
// once a server answers, from where the time since play says.
TEST_F(Sound_Server, NoDeviceAtStartIsOneMessageAndSoundStartsWhenOneAppears) {
    Server server;
    std::string track = write_ramp_track(server);
    Demo probe, recorder;
    ASSERT_TRUE(probe.start_program(TESSERA_MIXER_PROBE, {track, "5"}, probe_environment(server)));
    ASSERT_TRUE(probe.wait_for_output("Probe: playing", 5000)) << probe.out << probe.err;
    auto played_at = std::chrono::steady_clock::now();
    probe.run_for(1500);
    ASSERT_TRUE(server.start()) << server.process.err;
    ASSERT_TRUE(start_recorder(&recorder, server, server.dir + "/capture.raw"));
    auto server_at = std::chrono::steady_clock::now();
    int status = probe.wait_exit(10000);
    kill(recorder.pid, SIGTERM);
    recorder.wait_exit(2000);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << probe.out << probe.err;
    EXPECT_EQ(count_of(probe.out, "Audio: no playback device"), 1u) << probe.out;
    EXPECT_EQ(count_of(probe.out, "Audio: playing through the default device again"), 1u) << probe.out;
    std::vector<Stretch> heard = ramp_stretches(read_all(server.dir + "/capture.raw"));
    ASSERT_FALSE(heard.empty()) << probe.out;
    f64 silent_seconds = std::chrono::duration<f64>(server_at - played_at).count();
    printf("no server for %.3f s; the music was first heard at %.3f s\n", silent_seconds, heard[0].first / RATE);
    EXPECT_GT(heard[0].first / RATE, silent_seconds - 0.5);
    EXPECT_LT(heard[0].first / RATE, silent_seconds + 2.5);
}

} // namespace
