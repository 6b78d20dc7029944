#pragma once

#include <QString>

// What a download manager asks about the download cache before it fetches a
// file. The repository client implements it.
class CacheManager
{
public:
    enum CacheState : int {
        NotInCache = 0,
        // In the cache; whether it is the server's current file is unknown.
        InCache = 1,
        OutToDate = 2,
        UpToDate = 3,
    };

    virtual ~CacheManager() = default;

    // Whether the cached copy of the URL's file is the server's current one;
    // `authenticate` asks the server request to carry the user's
    // credentials. `localPath` receives the cache path. May block the
    // calling thread.
    virtual CacheState checkCache(const QString& url, bool authenticate, QString* localPath) = 0;
    // Whether a file lies at the URL's cache path (written to `localPath`).
    virtual bool isInCache(const QString& url, QString* localPath) = 0;
};
