// The progress sink that stands guard over every file the program sends to the trash: the trash
// mover asks it before each file goes, and it lets a file go only when it goes to a trash
// (TSF_DELETE_RECYCLE_IF_POSSIBLE), never when that would delete it for good.
//
// It is a plain COM object built by hand in C-heap memory, so that a recycle thread left running
// after its caller gave up still holds valid memory: a block of 16 bytes (a pointer to the
// shared function table, then a 32-bit refuse-all flag). The table's 19 slots are filled once,
// on first use under a process-wide lock, and never freed. AddRef and Release count nothing:
// a block belongs to its RecycleGuard::Call.
#pragma once

#include <cstdint>
#include <mutex>

#include "trash/ProgressSink.h"

namespace lumora {

class RecycleGuard {
public:
    using Sink = trash::IFileOperationProgressSink;

    // The decision of PreDeleteItem: E_ABORT when the block refuses all (its call was
    // abandoned); otherwise S_OK when flags hold TSF_DELETE_RECYCLE_IF_POSSIBLE, else E_ABORT.
    // A null block refuses.
    static com::HRESULT PreDelete(Sink* block, uint32_t flags);

    // A sink block with its flag set as given, for tests; free it with FreeTestBlock.
    static Sink* NewTestBlock(bool refuseAll);
    static void FreeTestBlock(Sink* block);

    // The shared table of the sink's 19 functions.
    static const trash::IFileOperationProgressSinkVtbl* Table();

    // One guarded recycle: the caller creates it and may abandon it after a time-out; the recycle
    // thread frees the block when it is done. Abandon and Free are serialised by the call's lock,
    // so either may come first; the destructor frees.
    class Call {
    public:
        Call();  // throws std::bad_alloc when the block cannot be allocated
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        // The block to hand to the mover; null once freed.
        Sink* Block();
        // From now on the guard refuses every delete, even a recycle.
        void Abandon();
        // Frees the block; a second call does nothing.
        void Free();

    private:
        std::mutex lock_;
        Sink* block_ = nullptr;
    };
};

}  // namespace lumora
