// The progress sink of the front ends that show none.
#include "progress.h"

namespace {

class IgnoredProgress final : public ProgressSink {
public:
    void on_progress(const ProgressEvent &) override {}
};

}  // namespace

ProgressSink &ignored_progress() {
    static IgnoredProgress sink;
    return sink;
}
