// Export macro of the host library and the errors it raises.
#ifndef TQHOST_ERRORS_H
#define TQHOST_ERRORS_H

#include <stdexcept>

#define TQHOST_API __attribute__((visibility("default")))

namespace tqhost {

// Errors in building a scene: unknown names, bad values, cycles.
class TQHOST_API SceneError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by mi_fatal, which does not return.
class TQHOST_API FatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tqhost

#endif
