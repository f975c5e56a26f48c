// The "browse" suite: natural order, folder listing, the folder watcher, the byte-budgeted cache
// (alone and from eight threads) and the single-instance hand-over payload. Groups run in the
// order below; every folder and file is made below the scratch root.
//
//   BrowseTests.cpp       entry, Natural, Listing, MissingFolder, BigFolder, Watcher
//   BrowseTestsCache.cpp  Cache, CacheThreads, Payload
#pragma once

#include <string>

namespace lumora {

class BrowseTests {
public:
    static void Run();

    // The picture filter of every listing in the suite: ".jpg" or ".png", any case.
    static bool IsImage(const std::string& path);

    // [SECTION] Groups, in run order
    static void Natural();
    static void Listing();
    static void MissingFolder();
    static void BigFolder();
    static void Watcher();
    static void Cache();
    static void CacheThreads();
    static void Payload();
};

}  // namespace lumora
