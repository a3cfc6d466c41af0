/*
 * Answers every bench call with a HostError, leaving the options unread.
 */
#include "commands.h"
namespace vst2host {
int runBench(const BenchOptions&) { throw HostError("bench: not yet"); }
}
