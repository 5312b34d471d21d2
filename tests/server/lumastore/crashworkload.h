// The seeded workload of the crash tests, its model, and the rendering of a
// database state that both the model and the checker print.
//
// A workload is a sequence of transactions, each a few operations: soup
// insertions, changes and removals of records (groups and collections, so
// that they carry index keys), rows inserted into and deleted from the six
// tables, now and then an abort, and after some transactions a sync mark.
// The generator draws from the model's state, so the loading program and
// the test, running the same seed, make the same transactions.
//
// State text: one line per live object, "O <id> <stored text, '\n' as
// '|'>", then one per live row, "R <table 0..5> <low words of the columns>",
// all sorted. Row ids do not appear (a reorganisation renumbers them).
#ifndef ZR_TESTS_SERVER_LUMASTORE_CRASHWORKLOAD_H
#define ZR_TESTS_SERVER_LUMASTORE_CRASHWORKLOAD_H

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

class DBDatabaseManager;
class DBServerEngine;

namespace crashtest {

struct Op {
  enum Kind { kInsertObject, kChangeObject, kRemoveObject, kInsertRow, kDeleteRows };
  Kind kind;
  uint32_t id = 0;               // the object (change, remove; insert: the id it gets)
  std::string text;              // the stored text given (insert, change)
  int32_t table = 0;             // rows
  std::vector<uint32_t> values;  // the row (insert) or the first column's value (delete)
};

struct Transaction {
  int32_t type = 0;
  std::vector<Op> ops;
  bool abort = false;
  bool syncAfter = false;
};

// The stored text the soup keeps for text (the record classes must be
// registered).
std::string normalise(const std::string& text);

class Model {
 public:
  std::map<uint32_t, std::string> objects;
  std::multiset<std::string> rows[6];
  uint32_t lastId = 0;

  // Reads a state text (the base state of a new database).
  bool load(const std::string& state);
  Transaction next(std::mt19937& rng);
  void apply(const Transaction& t);
  std::string state() const;
};

// The text of a row of the given values.
std::string rowText(const std::vector<uint32_t>& values);
// The state text of objects and rows.
std::string renderState(const std::map<uint32_t, std::string>& objects,
                        const std::multiset<std::string> rows[6]);

// The states after each transaction k (index k; 0 the base) of a workload
// of count transactions, and which of them end a durable point with complex
// transactions on (the loader ends the collapsed transaction there).
// reported[k]: the loader reports k when its commit returns (not aborted).
struct Expected {
  std::vector<std::string> states;
  std::vector<bool> durable;
  std::vector<bool> reported;
};
Expected expectedStates(const std::string& base, uint32_t seed, int32_t count);

// The model of the objects of a database as opened (rows are not read: the
// generator draws from objects only).
Model modelOf(DBServerEngine& engine);

// Runs t through the database manager's tables and soup: begin, the
// operations, then commit or abort. False, with what failed in *why, when
// an operation does not do what the model expects (the transaction is left
// open then).
bool execute(DBDatabaseManager* dbm, const Transaction& t, std::string* why);

}  // namespace crashtest

#endif
