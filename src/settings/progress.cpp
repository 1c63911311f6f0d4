/*
 * Forwards events to one replaceable sink, held by plain pointer and never deleted here; g_silent,
 * which answers 0, fills in whenever none is installed.
 */
#include "settings/progress.h"

namespace {

class SilentSink final : public ProgressSink {
 public:
  std::int32_t OnProgressEvent(std::uint32_t, std::uint32_t, const char*) override { return 0; }
};

SilentSink g_silent;
ProgressSink* g_sink = &g_silent;

}  // namespace

ProgressSink& TheProgressSink() { return *g_sink; }

void SetProgressSink(ProgressSink* sink) { g_sink = sink ? sink : &g_silent; }

std::int32_t OnProgressEvent(std::uint32_t event, std::uint32_t value, const char* text) {
  return g_sink->OnProgressEvent(event, value, text);
}
