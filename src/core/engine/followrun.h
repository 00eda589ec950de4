#pragma once

// The state of the transfer engine's following of links (followlinks.cpp), for the engine's
// own files only.
#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

#include "extract/fullsize.h"
#include "engine/transferengine.h"

// One request of the follow run.
struct TransferEngine::FollowRequest {
    enum Kind { Guess, Linked, Gate, NextPage };
    Kind kind = Guess;
    int lookup = -1;  // the thumbnail it is for (Guess)
    QString link;     // the linked page (Linked, Gate)
    WebAddress address;
    QByteArray form;  // a gate's fields
    bool post = false;
    QByteArray body;  // what was read
    QByteArray contentType;
    QString finalUrl;
    QString failure;
    int code = 0;
    bool ok = false;
    bool picture = false;  // the answer is a picture (its transfer was stopped)
    bool stopped = false;  // stopped on purpose: enough was read
    bool retried = false;
};

// One thumbnail whose full size is looked for.
struct FollowLookup {
    UrlListe::Id entry = 0;
    QString thumb;        // the entry's text
    QStringList thumbs;   // every address the shown picture has
    QStringList guesses;  // renamed addresses still to try
    QString link;         // its linked page, or the link to look at
    QString full;         // what was found
    QString how;          // how it was found (for the log)
    QString fromPage;     // the linked page that named it (empty: the markup or a name)
    bool trial = false;   // one of the first guesses, which tell whether guessing works
    bool done = false;
};

struct TransferEngine::FollowRun {
    quint64 generation = 0;
    // The page now being followed.
    PageContext page;
    ReferrerPolicy policy = ReferrerPolicy::Default;
    QList<UrlListe::Id> newEntries;  // its entries in the list
    ShownPictures shown;
    std::vector<FollowLookup> lookups;
    std::map<RequestPool::Id, std::shared_ptr<FollowRequest>> requests;
    QHash<QString, QList<int>> linkWaiters;  // a linked page: the lookups waiting for it
    int linkedRequested = 0;
    int linksLeftOut = 0;  // past the limit
    int guessesRequested = 0;
    // Whether the page's site keeps its originals under the names guessed, as the first
    // guesses tell; the thumbnails waiting for that.
    enum class Guesses { Unknown, Work, Fail } guesses = Guesses::Unknown;
    int guessTrials = 0;
    int guessFailures = 0;
    QList<int> waitingForGuess;
    int toLookUp = 0;  // thumbnails that need a request
    int lookedUp = 0;
    // The gallery, over all its pages.
    QSet<QString> visited;
    QString host;
    QString folder;
    int followedPages = 0;
    // Over all pages of the run: thumbnails replaced and looked at, linked pages left out by
    // the limit, and the following page that could not be read.
    int replacedAll = 0;
    int thumbnailsAll = 0;
    int leftOutAll = 0;
    QString failure;
    RequestPool::Id nextPageId = 0;
};
