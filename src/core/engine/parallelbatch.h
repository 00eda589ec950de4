#pragma once

// Inside the transfer engine: one transfer of its parallel batch (parallelbatch.cpp).
#include <QString>
#include <QTimer>
#include <memory>

#include "http/inet.h"
#include "engine/transferengine.h"

// One picture transfer of a parallel batch, on a component of its own.
struct TransferEngine::Lane {
    std::unique_ptr<Inet> inet;
    bool busy = false;
    PictureJob job;
    WebAddress request;  // what Execute was given, for a retry
    Inet::BodySink sink;
    bool retried = false;
    QTimer retryTimer;
};
