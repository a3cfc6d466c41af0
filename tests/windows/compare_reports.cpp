// Compares the Linux and the Windows scenario reports line by line.
//
//   fernquill_compare_reports <linux-report> <windows-report>
//   fernquill_compare_reports --faces <report> <report-of-another-face>
//
// With --faces the two reports come from two faces (VST 2.4, CLAP, VST 3)
// on one system: each face's identity section, the lines its entry and
// host callbacks wrote, are left out, and everything else (the known
// values, every block of every instance, the states of the session, the C
// runtime's math) must be the same line for line.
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

// The next line to compare; with `faces`, past what only one face writes.
bool nextLine(std::istream& in, std::string& line, bool faces, bool& inIdentity)
{
    while (std::getline(in, line)) {
        if (!faces) {
            return true;
        }
        if (line.rfind("instance identity ", 0) == 0) {
            inIdentity = true;
        } else if (line.rfind("instance ", 0) == 0 || line.rfind("input ", 0) == 0) {
            inIdentity = false;
        }
        if (!inIdentity && line.rfind("entry ", 0) != 0 && line.rfind("callback ", 0) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool faces = argc == 4 && std::string(argv[1]) == "--faces";
    if (argc != 3 && !faces) {
        std::cerr << "usage: " << argv[0] << " [--faces] <linux-report> <windows-report>\n";
        return 2;
    }
    const char* nameA = argv[faces ? 2 : 1];
    const char* nameB = argv[faces ? 3 : 2];
    const char* sideA = faces ? "first" : "linux";
    const char* sideB = faces ? "second" : "windows";
    std::ifstream a(nameA, std::ios::binary);
    std::ifstream b(nameB, std::ios::binary);
    if (!a || !b) {
        std::cerr << "cannot open " << (!a ? nameA : nameB) << "\n";
        return 1;
    }
    bool identityA = false, identityB = false;
    constexpr int kShown = 20;
    Context context;
    std::string la, lb;
    long line = 0, sampleDiffs = 0, mathDiffs = 0, samples = 0;
    for (;;) {
        const bool ga = nextLine(a, la, faces, identityA);
        const bool gb = nextLine(b, lb, faces, identityB);
        if (!ga && !gb) {
            break;
        }
        ++line;
        if (ga != gb) {
            std::cout << "line " << line << ": the " << (ga ? sideB : sideA) << " report ends early\n";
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
                std::cout << "warning: C runtime math differs at line " << line << "\n  " << sideA << ": " << la
                          << "\n  " << sideB << ": " << lb << "\n";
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
            std::cout << "\n  " << sideA << ": " << la << "\n  " << sideB << ": " << lb << "\n";
        }
    }
    std::cout << line << " lines, " << samples << " sample frames compared: " << sampleDiffs << " plug-in differences, "
              << mathDiffs << " C runtime math differences\n";
    return sampleDiffs == 0 ? 0 : 1;
}
