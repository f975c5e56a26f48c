// The progress sink of a file operation, in the shell's slot order: the object a caller hands to
// the trash mover so that it is asked before every file goes and told after. Written in the C
// form of COM (an explicit table of plain functions, the object as first argument) because the
// program builds its sink by hand in C-heap memory: a table pointer followed by its own fields.
//
// Items are the file's path; names are UTF-8. The mover calls StartOperations, then for each
// file PreDeleteItem (a failure code aborts that file and the rest), PostDeleteItem with the
// outcome, and FinishOperations; the other slots are never called by the trash but keep the
// table's shape.
#pragma once

#include <cstdint>

#include "com/Com.h"

namespace lumora::trash {

using com::HRESULT;
using com::ULONG;

// Transfer-source flags passed to PreDeleteItem and PostDeleteItem.
constexpr uint32_t TSF_NORMAL = 0x0;
// The file can go to a trash on its own file system; without it, deleting would be for good.
constexpr uint32_t TSF_DELETE_RECYCLE_IF_POSSIBLE = 0x80;

constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);

// {04B0F1A7-9490-44BC-96E1-4296A31252E2}
constexpr com::IID IID_IFileOperationProgressSink = {
    0x04B0F1A7, 0x9490, 0x44BC, {0x96, 0xE1, 0x42, 0x96, 0xA3, 0x12, 0x52, 0xE2}};

// A file the operation works on: its path.
struct ShellItem {
    const char* Path;
};

struct IFileOperationProgressSink;

struct IFileOperationProgressSinkVtbl {
    HRESULT (*QueryInterface)(IFileOperationProgressSink* self, const com::IID* iid, void** out);
    ULONG (*AddRef)(IFileOperationProgressSink* self);
    ULONG (*Release)(IFileOperationProgressSink* self);
    HRESULT (*StartOperations)(IFileOperationProgressSink* self);
    HRESULT (*FinishOperations)(IFileOperationProgressSink* self, HRESULT result);
    HRESULT(*PreRenameItem)
    (IFileOperationProgressSink* self, uint32_t flags, const ShellItem* item, const char* newName);
    HRESULT(*PostRenameItem)
    (IFileOperationProgressSink* self, uint32_t flags, const ShellItem* item, const char* newName,
     HRESULT result, const ShellItem* created);
    HRESULT(*PreMoveItem)
    (IFileOperationProgressSink* self, uint32_t flags, const ShellItem* item,
     const ShellItem* folder, const char* newName);
    HRESULT(*PostMoveItem)
    (IFileOperationProgressSink* self, uint32_t flags, const ShellItem* item,
     const ShellItem* folder, const char* newName, HRESULT result, const ShellItem* created);
    HRESULT(*PreCopyItem)
    (IFileOperationProgressSink* self, uint32_t flags, const ShellItem* item,
     const ShellItem* folder, const char* newName);
    HRESULT(*PostCopyItem)
    (IFileOperationProgressSink* self, uint32_t flags, const ShellItem* item,
     const ShellItem* folder, const char* newName, HRESULT result, const ShellItem* created);
    HRESULT(*PreDeleteItem)
    (IFileOperationProgressSink* self, uint32_t flags, const ShellItem* item);
    HRESULT(*PostDeleteItem)
    (IFileOperationProgressSink* self, uint32_t flags, const ShellItem* item, HRESULT result,
     const ShellItem* created);
    HRESULT(*PreNewItem)
    (IFileOperationProgressSink* self, uint32_t flags, const ShellItem* folder,
     const char* newName);
    HRESULT(*PostNewItem)
    (IFileOperationProgressSink* self, uint32_t flags, const ShellItem* folder, const char* newName,
     const char* templateName, uint32_t attributes, HRESULT result, const ShellItem* created);
    HRESULT(*UpdateProgress)
    (IFileOperationProgressSink* self, uint32_t workTotal, uint32_t workSoFar);
    HRESULT (*ResetTimer)(IFileOperationProgressSink* self);
    HRESULT (*PauseTimer)(IFileOperationProgressSink* self);
    HRESULT (*ResumeTimer)(IFileOperationProgressSink* self);
};

static_assert(sizeof(IFileOperationProgressSinkVtbl) == 19 * sizeof(void*),
              "the sink's table has the shell's 19 slots");

struct IFileOperationProgressSink {
    const IFileOperationProgressSinkVtbl* lpVtbl;
};

}  // namespace lumora::trash
