// A database record pinned for the life of a scope: every path out of the
// scope unpins it, and a null tag pins nothing.
#ifndef TQ_UTILNODES_PIN_H
#define TQ_UTILNODES_PIN_H

#include "mrshader.h"

namespace tq {

class Pinned {
public:
    explicit Pinned(miTag tag) : tag_(tag), data_(tag != miNULLTAG ? mi_db_access(tag) : nullptr) {}
    ~Pinned() {
        if (data_) mi_db_unpin(tag_);
    }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;

    template <class T>
    const T* as() const { return static_cast<const T*>(data_); }

private:
    miTag tag_;
    void* data_;
};

}  // namespace tq

#endif
