// Converts a list of picture files to one format with one set of export options, several files
// at a time. Every output is encoded in memory, written to a ".part" file beside its target and
// put in place by SafeReplace::Place, so an existing file is never overwritten. A file's failure
// is recorded and the run goes on; the caller gets counts, byte totals and the failures.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "files/BatchSettings.h"
#include "files/SafeReplace.h"

namespace lumora {

class BatchConverter {
public:
    // Called on worker threads, possibly several at once, after each converted or failed file
    // (never for a skipped one): done so far, the number of files given, the file's name.
    using Progress = std::function<void(int32_t done, int32_t total, const std::string& name)>;

    // The output path of one source before any clash is resolved: the output folder (or
    // "converted" beside the source) joined with stem + suffix + the format's extension.
    static std::string TargetFor(const std::string& path, const BatchSettings& settings);

    // The path to write, or none when the file is to be skipped. A source is never its own
    // output: when the target is the source itself (the same path, or a link to the same file)
    // the first free numbered name is used whatever the policy. Throws IoError when every
    // numbered name is taken.
    static std::optional<std::string> ResolveTarget(const std::string& source,
                                                    const std::string& target,
                                                    ExistingFilePolicy existing);

    // Converts the files with at most max(1, parallelism) workers and blocks until all are
    // handled or `cancel` fires (files not started then are not counted). `recycle` stands in for
    // the trash (none: SafeReplace::RecycleWithShell); it is called only under Replace and one
    // call at a time. A failure of an unexpected kind stops the run and is thrown from here.
    // The message recorded for a failure that belongs to one file (a decode, imaging-layer,
    // file-system, argument or size failure, or running out of memory for this picture), none
    // for a failure of any other kind, which ends the run.
    static std::optional<std::string> FileFailureMessage(const std::exception_ptr& failure);

    // Before the first file, Run removes what killed runs of ours left behind
    // (PartJournal::RemoveLeftovers) and counts it in LeftoversRemoved; its own temporaries are
    // entered in a journal of its own while it runs.
    static BatchResult Run(const std::vector<std::string>& files, const BatchSettings& settings,
                           const Progress& progress, std::stop_token cancel, int32_t parallelism,
                           SafeReplace::RecycleFn recycle);
};

}  // namespace lumora
