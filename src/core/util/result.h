#pragma once

#include <QString>
#include <optional>
#include <utility>

// Why a routine failed: a German reason the user may be shown. Converts to any Result<T>, so
// a routine returns `Failure{reason}` whatever its value type.
struct Failure {
    QString reason;
};

// The outcome of a routine that can fail with a reason: its value, or the reason why there is
// none. The core reports every such failure this way; message boxes belong to the windows
// (through the user-interface seam, session/userinterface.h).
//
//     Result<FolderHandle> folder = FolderHandle::open(path);
//     if (!folder)
//         return Failure{folder.error()};
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Failure failure) : m_error(std::move(failure.reason)) {}

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    // The value; only when ok().
    const T& value() const& { return *m_value; }
    T& value() & { return *m_value; }
    T&& value() && { return std::move(*m_value); }
    const T& operator*() const& { return *m_value; }
    T& operator*() & { return *m_value; }
    const T* operator->() const { return &*m_value; }
    T* operator->() { return &*m_value; }
    // The value, or fallback when there is none.
    T valueOr(T fallback) const& { return ok() ? *m_value : std::move(fallback); }
    // The reason; empty when ok().
    const QString& error() const { return m_error; }

private:
    std::optional<T> m_value;
    QString m_error;
};

// A routine that has no value to give: success (`return {};`) or the reason it failed.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : m_failed(true), m_error(std::move(failure.reason)) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const QString& error() const { return m_error; }

private:
    bool m_failed = false;
    QString m_error;
};
