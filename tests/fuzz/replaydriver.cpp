// Runs a fuzz target without libFuzzer, so that every build (g++, AddressSanitizer) can run
// it in CI: each file of the corpus folders named on the command line, then a bounded number
// of inputs made from them by seeded random mutation. The seed is fixed unless given, so a
// run can be repeated; with -artifact=<file> an input that crashes the target is written
// there (from the sanitizer's death callback, or from a signal handler without one).
//
//   fuzz_<target> [-runs=N] [-max_total_time=S] [-seed=S] [-max_len=L] [-artifact=FILE] <corpus folder or file>...

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

#if defined(__SANITIZE_ADDRESS__)
#define KX_SANITIZER_REPORTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_SANITIZER_REPORTS 1
#endif
#endif

namespace {

// The input being run, for writing it out when the target dies on it.
const uint8_t* g_currentData = nullptr;
size_t g_currentSize = 0;
const char* g_artifactPath = nullptr;

// Only async-signal-safe calls: this may run in a signal handler.
void dumpCurrentInput()
{
    if (!g_artifactPath || !g_currentData)
        return;
    const int fd = open(g_artifactPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < g_currentSize) {
        const ssize_t n = write(fd, g_currentData + done, g_currentSize - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    close(fd);
    static const char note[] = "fuzz: the input that crashed was written to the artifact file\n";
    (void)!write(2, note, sizeof(note) - 1);
}

void onFatalSignal(int signal)
{
    dumpCurrentInput();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void installCrashHandlers()
{
    // Its own stack: a stack overflow is one of the crashes this is for.
    static char alternateStack[64 * 1024];
    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof(alternateStack);
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (int signal : {SIGABRT, SIGFPE, SIGILL})
        sigaction(signal, &action, nullptr);
#ifndef KX_SANITIZER_REPORTS
    // Under a sanitizer these are its own: it reports them and then calls the death callback.
    for (int signal : {SIGSEGV, SIGBUS})
        sigaction(signal, &action, nullptr);
#endif
}

using Input = std::vector<uint8_t>;

bool readFile(const std::string& path, Input* content)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    content->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

// A folder adds its files; a file (an input left by a crash, say) adds itself.
void addPath(const std::string& folder, std::vector<Input>* corpus)
{
    Input single;
    struct stat pathInfo {};
    if (stat(folder.c_str(), &pathInfo) == 0 && S_ISREG(pathInfo.st_mode) && readFile(folder, &single)) {
        corpus->push_back(single);
        return;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        std::fprintf(stderr, "cannot read corpus folder %s\n", folder.c_str());
        std::exit(2);
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end()); // the same order on every machine
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat info {};
        Input content;
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && readFile(path, &content))
            corpus->push_back(content);
    }
}

// Values that sit at the edges of lengths and counts in binary formats.
const uint32_t kInteresting[] = {0, 1, 2, 0x7f, 0x80, 0xff, 0x100, 0x7fff, 0xffff, 0x10000,
                                 0x7fffffff, 0x80000000u, 0xfffffffeu, 0xffffffffu};

class Mutator
{
public:
    Mutator(uint32_t seed, size_t maxLength)
        : m_random(seed)
        , m_maxLength(maxLength)
    {
    }

    Input mutate(const std::vector<Input>& corpus)
    {
        Input input = corpus.empty() ? Input() : corpus[pick(corpus.size())];
        const int steps = 1 + int(pick(4));
        for (int i = 0; i < steps; ++i)
            step(&input, corpus);
        if (input.size() > m_maxLength)
            input.resize(m_maxLength);
        return input;
    }

private:
    size_t pick(size_t bound) { return bound == 0 ? 0 : size_t(m_random() % bound); }

    void step(Input* input, const std::vector<Input>& corpus)
    {
        switch (pick(8)) {
        case 0: // flip a bit
            if (!input->empty())
                (*input)[pick(input->size())] ^= uint8_t(1u << pick(8));
            break;
        case 1: // a random byte
            if (!input->empty())
                (*input)[pick(input->size())] = uint8_t(pick(256));
            break;
        case 2: { // insert random bytes
            const size_t count = 1 + pick(16);
            const size_t at = pick(input->size() + 1);
            Input bytes(count);
            for (uint8_t& b : bytes)
                b = uint8_t(pick(256));
            input->insert(input->begin() + long(at), bytes.begin(), bytes.end());
            break;
        }
        case 3: { // remove a stretch
            if (input->empty())
                break;
            const size_t at = pick(input->size());
            const size_t count = 1 + pick(std::min<size_t>(input->size() - at, 32));
            input->erase(input->begin() + long(at), input->begin() + long(at + count));
            break;
        }
        case 4: { // repeat a stretch
            if (input->empty())
                break;
            const size_t at = pick(input->size());
            const size_t count = 1 + pick(std::min<size_t>(input->size() - at, 64));
            const Input stretch(input->begin() + long(at), input->begin() + long(at + count));
            const size_t times = 1 + pick(8);
            for (size_t t = 0; t < times; ++t)
                input->insert(input->begin() + long(at), stretch.begin(), stretch.end());
            break;
        }
        case 5: { // a length or count at an edge, big-endian as QDataStream writes it
            if (input->size() < 4)
                break;
            const size_t at = pick(input->size() - 3);
            const uint32_t value = kInteresting[pick(sizeof(kInteresting) / sizeof(kInteresting[0]))];
            for (int b = 0; b < 4; ++b)
                (*input)[at + size_t(b)] = uint8_t(value >> (24 - 8 * b));
            break;
        }
        case 6: { // splice with another corpus entry
            if (corpus.empty())
                break;
            const Input& other = corpus[pick(corpus.size())];
            const size_t keep = pick(input->size() + 1);
            const size_t from = pick(other.size() + 1);
            input->resize(keep);
            input->insert(input->end(), other.begin() + long(from), other.end());
            break;
        }
        default: // cut short
            input->resize(pick(input->size() + 1));
            break;
        }
    }

    std::mt19937 m_random;
    size_t m_maxLength;
};

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    long runs = 2000;
    long maxSeconds = 0; // no bound but the count
    uint32_t seed = 20240601;
    size_t maxLength = 64 * 1024;
    std::string artifact;
    std::vector<Input> corpus;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "-runs=", 6) == 0)
            runs = std::strtol(arg + 6, nullptr, 10);
        else if (std::strncmp(arg, "-max_total_time=", 16) == 0)
            maxSeconds = std::strtol(arg + 16, nullptr, 10);
        else if (std::strncmp(arg, "-seed=", 6) == 0)
            seed = uint32_t(std::strtoul(arg + 6, nullptr, 10));
        else if (std::strncmp(arg, "-max_len=", 9) == 0)
            maxLength = size_t(std::strtoul(arg + 9, nullptr, 10));
        else if (std::strncmp(arg, "-artifact=", 10) == 0)
            artifact = arg + 10;
        else if (arg[0] == '-')
            continue; // a libFuzzer option that only libFuzzer knows
        else
            addPath(arg, &corpus);
    }

    if (!artifact.empty()) {
        g_artifactPath = artifact.c_str();
        std::remove(g_artifactPath); // what is there is from an earlier run
        if (__sanitizer_set_death_callback)
            __sanitizer_set_death_callback(dumpCurrentInput);
        installCrashHandlers();
    }
    const auto run = [&](const Input& input) {
        g_currentData = input.data();
        g_currentSize = input.size();
        LLVMFuzzerTestOneInput(input.data(), input.size());
        // A report at exit (a leak) has no input of its own; the buffer is gone by then.
        g_currentData = nullptr;
        g_currentSize = 0;
    };

    const auto start = std::chrono::steady_clock::now();
    for (const Input& input : corpus)
        run(input);
    // As libFuzzer's -max_total_time: the whole corpus always runs, the mutations stop at the
    // bound, so a slow machine (a sanitizer build on two busy cores) runs fewer, not longer.
    const auto deadline = start + std::chrono::seconds(maxSeconds);
    Mutator mutator(seed, maxLength);
    long ran = 0;
    for (; ran < runs; ++ran) {
        if (maxSeconds > 0 && std::chrono::steady_clock::now() >= deadline)
            break;
        run(mutator.mutate(corpus));
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu corpus inputs and %ld of %ld mutations (seed %u) ran without a crash in %.1f s\n", corpus.size(),
                ran, runs, seed, seconds);
    return 0;
}
