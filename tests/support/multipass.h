// The passnodes library in the test host, and what its set-up shaders leave
// on the camera: the lens, the output statements and their type masks.
#ifndef TQ_TEST_MULTIPASS_H
#define TQ_TEST_MULTIPASS_H

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

namespace tqtest {

// Host reset with utilnodes and passnodes loaded, tracing on.
class PassnodesTest : public HostTest {
protected:
    void SetUp() override;
    // A new world for one row of a table.
    void fresh();
    miTag text(const std::string& s);
    std::vector<std::string> lines(tqhost::Level level) const;
    // Whether `line` was logged at `level`.
    bool logged(tqhost::Level level, const std::string& line) const;

    // A construction call made to fail in a set-up, the (after + 1)-th of its
    // name, and what the set-up leaves: the buffers declared and the output
    // statements.
    struct FailedCall {
        const char* function;
        int after;
        size_t declared;
        std::vector<std::string> statements;
    };
    // The set-up that `create` makes, rendered with the call of `row`
    // failing: it passes the result on untested and goes on to its end (the
    // `info` lines logged, the lens inserted, no warning), and its render
    // ends with nothing left over.
    void expectSetUpGoesOn(const FailedCall& row, const std::function<void()>& create,
                           const std::vector<std::string>& info);
};

// The output type mask of a user frame buffer.
constexpr unsigned long long userBuffer(int k) { return 1ull << (32 + k); }
// A type mask and its interpolation mask as output statements show them: "hex/hex".
std::string masks(unsigned long long types, unsigned long long interpolation);
// The output statements of a camera: "types/interpolation format file".
std::vector<std::string> outputs(const miCamera& camera);
// The instance of the one lens appended to a camera, or null.
tqhost::Instance* onlyLens(const miCamera& camera);
// The lens's fbEnable elements.
std::vector<int> fbEnable(tqhost::Instance& lens);

}  // namespace tqtest

#endif
