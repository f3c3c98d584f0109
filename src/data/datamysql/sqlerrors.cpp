/*
 * Turns client and server error numbers into typed errors, builds their texts and holds the shared
 * error values of the layer. ErrorFromCode picks the class; the no-rows error and its test are
 * handed on to the domain, so both layers work with one value.
 */
#include "data/datamysql/sqlerrors.h"

#include <errmsg.h>

#include "domain/domain.h"

namespace datamysql {

std::string MySQLError::Text() const { return "Error " + std::to_string(Number) + ": " + Message; }

bool NetworkError::Timeout() const {
    // Judged by the message text alone and with case: "connection timed out" counts, "Timeout"
    // does not.
    return Message.find("timeout") != std::string::npos || Message.find("timed out") != std::string::npos;
}

std::string WarningsError::Text() const {
    std::string out;
    for (size_t i = 0; i < Warnings.size(); ++i) {
        if (i > 0) out += '\n';
        out += Warnings[i].Level + " " + std::to_string(Warnings[i].Code) + ": " + Warnings[i].Message;
    }
    return out;
}

const errors::Err& ErrNoRows() { return domain::ErrNoRows(); }

const errors::Err& ErrTxDone() {
    // Built on the first call and kept, so comparing by identity holds across calls.
    static const errors::Err err = errors::New("sql: Transaction has already been committed or rolled back");
    return err;
}

const errors::Err& ErrDBClosed() {
    static const errors::Err err = errors::New("sql: database is closed");
    return err;
}

bool IsNoRows(const errors::Err& err) { return domain::IsNoRows(err); }

errors::Err ErrorFromCode(unsigned number, const std::string& sqlState, const std::string& message) {
    if ((number >= CR_MIN_ERROR && number <= CR_MAX_ERROR) || (number >= CER_MIN_ERROR && number <= CER_MAX_ERROR)) {
        return std::make_shared<NetworkError>(number, message);
    }
    return std::make_shared<MySQLError>(number, sqlState, message);
}

}  // namespace datamysql
