#include "files/RecycleGuard.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace lumora {

namespace {

using com::HRESULT;
using com::ULONG;
using trash::IFileOperationProgressSink;
using trash::IFileOperationProgressSinkVtbl;
using trash::ShellItem;

struct GuardBlock {
    IFileOperationProgressSink Sink;  // the table pointer, first as COM wants it
    int32_t RefuseAll;                // written by the caller's thread, read by the mover's
};
static_assert(sizeof(GuardBlock) == 16 && offsetof(GuardBlock, RefuseAll) == 8,
              "the block is the table pointer and the flag");

GuardBlock* AsBlock(IFileOperationProgressSink* sink) {
    return reinterpret_cast<GuardBlock*>(sink);
}

// [SECTION] The sink's functions. None may let an exception out into the mover; none does
// anything that could throw.

HRESULT QueryInterface(IFileOperationProgressSink* self, const com::IID* iid, void** out) {
    if (!out) return com::E_POINTER;
    if (iid && (*iid == com::IID_IUnknown || *iid == trash::IID_IFileOperationProgressSink)) {
        *out = self;
        return com::S_OK;
    }
    *out = nullptr;
    return com::E_NOINTERFACE;
}

ULONG AddRef(IFileOperationProgressSink*) {
    return 1;
}
ULONG Release(IFileOperationProgressSink*) {
    return 1;
}
HRESULT StartOperations(IFileOperationProgressSink*) {
    return com::S_OK;
}
HRESULT FinishOperations(IFileOperationProgressSink*, HRESULT) {
    return com::S_OK;
}
HRESULT PreRenameItem(IFileOperationProgressSink*, uint32_t, const ShellItem*, const char*) {
    return com::S_OK;
}
HRESULT PostRenameItem(IFileOperationProgressSink*, uint32_t, const ShellItem*, const char*,
                       HRESULT, const ShellItem*) {
    return com::S_OK;
}
HRESULT PreMoveCopyItem(IFileOperationProgressSink*, uint32_t, const ShellItem*, const ShellItem*,
                        const char*) {
    return com::S_OK;
}
HRESULT PostMoveCopyItem(IFileOperationProgressSink*, uint32_t, const ShellItem*, const ShellItem*,
                         const char*, HRESULT, const ShellItem*) {
    return com::S_OK;
}
HRESULT PreDeleteItem(IFileOperationProgressSink* self, uint32_t flags, const ShellItem*) {
    return RecycleGuard::PreDelete(self, flags);
}
HRESULT PostDeleteItem(IFileOperationProgressSink*, uint32_t, const ShellItem*, HRESULT,
                       const ShellItem*) {
    return com::S_OK;
}
HRESULT PreNewItem(IFileOperationProgressSink*, uint32_t, const ShellItem*, const char*) {
    return com::S_OK;
}
HRESULT PostNewItem(IFileOperationProgressSink*, uint32_t, const ShellItem*, const char*,
                    const char*, uint32_t, HRESULT, const ShellItem*) {
    return com::S_OK;
}
HRESULT UpdateProgress(IFileOperationProgressSink*, uint32_t, uint32_t) {
    return com::S_OK;
}
HRESULT Timer(IFileOperationProgressSink*) {
    return com::S_OK;
}

std::mutex g_tableLock;
IFileOperationProgressSinkVtbl* g_table = nullptr;

// A zero-filled block pointing at the table; null when memory is short.
IFileOperationProgressSink* NewBlock(bool refuseAll) {
    const IFileOperationProgressSinkVtbl* table = RecycleGuard::Table();
    if (!table) return nullptr;
    auto* block = static_cast<GuardBlock*>(std::calloc(1, sizeof(GuardBlock)));
    if (!block) return nullptr;
    block->Sink.lpVtbl = table;
    block->RefuseAll = refuseAll ? 1 : 0;
    return &block->Sink;
}

}  // namespace

const IFileOperationProgressSinkVtbl* RecycleGuard::Table() {
    std::lock_guard lock(g_tableLock);
    if (g_table) return g_table;
    auto* t = static_cast<IFileOperationProgressSinkVtbl*>(
        std::calloc(1, sizeof(IFileOperationProgressSinkVtbl)));
    if (!t) return nullptr;
    t->QueryInterface = QueryInterface;
    t->AddRef = AddRef;
    t->Release = Release;
    t->StartOperations = StartOperations;
    t->FinishOperations = FinishOperations;
    t->PreRenameItem = PreRenameItem;
    t->PostRenameItem = PostRenameItem;
    t->PreMoveItem = PreMoveCopyItem;
    t->PostMoveItem = PostMoveCopyItem;
    t->PreCopyItem = PreMoveCopyItem;
    t->PostCopyItem = PostMoveCopyItem;
    t->PreDeleteItem = PreDeleteItem;
    t->PostDeleteItem = PostDeleteItem;
    t->PreNewItem = PreNewItem;
    t->PostNewItem = PostNewItem;
    t->UpdateProgress = UpdateProgress;
    t->ResetTimer = Timer;
    t->PauseTimer = Timer;
    t->ResumeTimer = Timer;
    g_table = t;  // lives as long as the process: a late recycle thread may still call it
    return g_table;
}

com::HRESULT RecycleGuard::PreDelete(Sink* block, uint32_t flags) {
    if (!block) return trash::E_ABORT;
    if (std::atomic_ref<int32_t>(AsBlock(block)->RefuseAll).load() != 0) return trash::E_ABORT;
    return (flags & trash::TSF_DELETE_RECYCLE_IF_POSSIBLE) != 0 ? com::S_OK : trash::E_ABORT;
}

RecycleGuard::Sink* RecycleGuard::NewTestBlock(bool refuseAll) {
    return NewBlock(refuseAll);
}

void RecycleGuard::FreeTestBlock(Sink* block) {
    std::free(block);
}

RecycleGuard::Call::Call() : block_(NewBlock(false)) {
    if (!block_) throw std::bad_alloc();
}

RecycleGuard::Call::~Call() {
    Free();
}

RecycleGuard::Sink* RecycleGuard::Call::Block() {
    std::lock_guard lock(lock_);
    return block_;
}

void RecycleGuard::Call::Abandon() {
    std::lock_guard lock(lock_);
    if (block_) std::atomic_ref<int32_t>(AsBlock(block_)->RefuseAll).store(1);
}

void RecycleGuard::Call::Free() {
    std::lock_guard lock(lock_);
    std::free(block_);
    block_ = nullptr;
}

}  // namespace lumora
