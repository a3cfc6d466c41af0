// Compares the Linux and the Windows scenario reports line by line.
//
//   fernquill_compare_reports <linux-report> <windows-report>
//
// Any difference in the plug-in's answers or output samples fails, printed
// with the instance, sample rate and block it happened in. Lines starting
// with "libm" are the C runtimes' own math, probed by the hosts: a difference
// there is printed as a warning naming the function and input, since it only
// matters once the plug-in depends on that function for that input (which
// the sample lines would then show).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

struct Context {
    std::string instance, rate, block;

    void update(const std::string& line)
    {
        if (line.rfind("instance ", 0) == 0) {
            instance = line;
            rate.clear();
            block.clear();
        } else if (line.rfind("rate ", 0) == 0) {
            rate = line;
        } else if (line.rfind("block-", 0) == 0) {
            block = line;
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " <linux-report> <windows-report>\n";
        return 2;
    }
    std::ifstream a(argv[1], std::ios::binary);
    std::ifstream b(argv[2], std::ios::binary);
    if (!a || !b) {
        std::cerr << "cannot open " << (!a ? argv[1] : argv[2]) << "\n";
        return 1;
    }
    constexpr int kShown = 20;
    Context context;
    std::string la, lb;
    long line = 0, sampleDiffs = 0, mathDiffs = 0, samples = 0;
    for (;;) {
        const bool ga = static_cast<bool>(std::getline(a, la));
        const bool gb = static_cast<bool>(std::getline(b, lb));
        if (!ga && !gb) {
            break;
        }
        ++line;
        if (ga != gb) {
            std::cout << "line " << line << ": the " << (ga ? "Windows" : "Linux") << " report ends early\n";
            ++sampleDiffs;
            break;
        }
        // A frame line is two hex words: 8 + 1 + 8 or 16 + 1 + 16 characters.
        if ((la.size() == 17 || la.size() == 33) && la[la.size() / 2] == ' ' &&
            la.find_first_not_of("0123456789abcdef ") == std::string::npos) {
            ++samples;
        }
        context.update(la);
        if (la == lb) {
            continue;
        }
        if (la.rfind("libm ", 0) == 0) {
            if (mathDiffs++ < kShown) {
                std::cout << "warning: C runtime math differs at line " << line << "\n  linux:   " << la
                          << "\n  windows: " << lb << "\n";
            }
            continue;
        }
        if (sampleDiffs++ < kShown) {
            std::cout << "line " << line << " differs";
            for (const std::string* c : {&context.instance, &context.rate, &context.block}) {
                if (!c->empty()) {
                    std::cout << " [" << *c << "]";
                }
            }
            std::cout << "\n  linux:   " << la << "\n  windows: " << lb << "\n";
        }
    }
    std::cout << line << " lines, " << samples << " sample frames compared: " << sampleDiffs << " plug-in differences, "
              << mathDiffs << " C runtime math differences\n";
    return sampleDiffs == 0 ? 0 : 1;
}
