// Error values of the database layer.
//
// The HTTP edge tells them apart by kind (MySQLError, NetworkError) or by identity (ErrNoRows,
// ErrTxDone); every text that the layer makes itself begins with "sql: ".
#pragma once

#include <string>
#include <vector>

#include "infra/errors/errors.h"

namespace datamysql {

// An error reported by the server, with its error number and message ("Error 1062: Duplicate ...").
class MySQLError : public errors::Error {
public:
    MySQLError(unsigned number, std::string sqlState, std::string message)
        : Number(number), SQLState(std::move(sqlState)), Message(std::move(message)) {}
    std::string Text() const override;
    std::string TypeName() const override { return "datamysql.MySQLError"; }

    unsigned Number;
    std::string SQLState;
    std::string Message;
};

// A failure of the client library or of the connection (unreachable server, lost connection).
class NetworkError : public errors::Error {
public:
    NetworkError(unsigned number, std::string message) : Number(number), Message(std::move(message)) {}
    std::string Text() const override { return Message; }
    std::string TypeName() const override { return "datamysql.NetworkError"; }
    bool Timeout() const;
    bool Temporary() const { return false; }

    unsigned Number;
    std::string Message;
};

// A write that the server answered with warnings; the write itself has happened.
struct Warning {
    std::string Level;
    unsigned Code = 0;
    std::string Message;
};

class WarningsError : public errors::Error {
public:
    explicit WarningsError(std::vector<Warning> warnings) : Warnings(std::move(warnings)) {}
    // One line per warning: "Note 1265: Data truncated for column 'x' at row 1".
    std::string Text() const override;
    std::string TypeName() const override { return "datamysql.WarningsError"; }

    std::vector<Warning> Warnings;
};

// The one error of a single-row read that found no row: "sql: no rows in result set"; the same
// value as domain::ErrNoRows().
const errors::Err& ErrNoRows();
// A statement on a transaction after its Commit or Rollback.
const errors::Err& ErrTxDone();
// A statement on a closed pool: "sql: database is closed".
const errors::Err& ErrDBClosed();

// True when the innermost error of err is the no-rows error (domain::IsNoRows).
bool IsNoRows(const errors::Err& err);

// The error for a client or server error number and message: client numbers (2000-2999 and
// 5000-5999) give a NetworkError, all others a MySQLError.
errors::Err ErrorFromCode(unsigned number, const std::string& sqlState, const std::string& message);

}  // namespace datamysql
