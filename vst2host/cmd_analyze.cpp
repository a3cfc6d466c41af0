/*
 * Answers every analyze call with a HostError, leaving the options unread.
 */
#include "commands.h"
namespace vst2host {
int runAnalyze(const AnalyzeOptions&) { throw HostError("analyze: not yet"); }
}
