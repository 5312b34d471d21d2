/*
 * Keeps a seeded model of the database's objects and table rows that predicts, transaction by
 * transaction, what a crashed and restarted database may hold. Model::next draws a transaction
 * from the current model and Model::apply folds it in; each next must be followed by its apply,
 * because next reads lastId and the live objects. expectedStates replays the seed from the base
 * state to list the state after every k, and execute runs the same transactions against the real
 * database manager. renderState gives the canonical text in which predicted and checked states are
 * compared.
 */
#include "crashworkload.h"

#include <memory>
#include <sstream>

#include "server/lumastore/dbdatabasemanager.h"
#include "server/lumastore/dbserverengine.h"
#include "server/lumastore/hierarchy/dbrowvalues.h"
#include "server/lumastore/storage/base.h"
#include "server/lumastore/storage/baseobject.h"

namespace crashtest {

namespace {

// Column count of each table, indexed in the same order as the tables array in execute (container,
// document, anchor, link, version, configuration).
const int32_t kColumns[6] = {4, 6, 4, 3, 14, 6};

// Turns newlines into '|' so that each object takes exactly one line of state text; unescape turns
// them back.
std::string escape(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\n') c = '|';
  return out;
}

std::string unescape(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '|') c = '\n';
  return out;
}

// A value in [0, n); n must not be zero.
uint32_t draw(std::mt19937& rng, uint32_t n) { return static_cast<uint32_t>(rng() % n); }

// The Group branch draws nothing more from rng, while the LinkDest branch draws two title words,
// so the draws that follow depend on this choice; the load and the replay stay in step only
// because both make the same calls in the same order.
std::string newText(std::mt19937& rng, uint32_t serial) {
  if (draw(rng, 2) == 0)
    return "TType=Group\nUGroup=g" + std::to_string(serial) + "\nAuthor=system\n";
  return "TType=LinkDest\nTLinkDest=Collection\nName=c" + std::to_string(serial) +
         "\nAuthor=system\nTitle=en:word" + std::to_string(draw(rng, 9)) + " word" +
         std::to_string(draw(rng, 7)) + "\n";
}

}  // namespace

// Round-trips the text through Base::create, so the model holds the stored form the soup writes
// back; when create yields nothing, the raw text is kept.
std::string normalise(const std::string& text) {
  const BaseObject stored(ObjectID(), RString(text.c_str()), false);
  std::unique_ptr<Base> record(Base::create(&stored));
  return record ? std::string(record->storedText().chars()) : text;
}

std::string rowText(const std::vector<uint32_t>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += std::to_string(values[i]);
  }
  return out;
}

// Objects come out in id order (std::map) and rows in multiset order, so equal contents give equal
// text whatever the insertion order. Example lines: "O 5 TType=Group|UGroup=g5|Author=system|" and
// "R 0 1003 17 42 9".
std::string renderState(const std::map<uint32_t, std::string>& objects,
                        const std::multiset<std::string> rows[6]) {
  std::ostringstream out;
  for (const auto& kv : objects) out << "O " << kv.first << ' ' << escape(kv.second) << '\n';
  for (int t = 0; t < 6; ++t)
    for (const std::string& r : rows[t]) out << "R " << t << ' ' << r << '\n';
  return out.str();
}

// Parses renderState text; a line shorter than 3 characters or starting with neither 'O' nor 'R'
// makes it return false. lastId becomes the highest object id seen.
bool Model::load(const std::string& state) {
  std::istringstream in(state);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 3) return false;
    size_t sp = line.find(' ', 2);
    if (line[0] == 'O') {
      uint32_t id = static_cast<uint32_t>(std::stoul(line.substr(2, sp - 2)));
      objects[id] = unescape(line.substr(sp + 1));
      if (id > lastId) lastId = id;
    } else if (line[0] == 'R') {
      rows[std::stoi(line.substr(2, sp - 2))].insert(line.substr(sp + 1));
    } else {
      return false;
    }
  }
  return true;
}

// Draws a type in 0..27 and 1 to 4 ops. For each op, what 0-2 inserts an object, 3 changes one, 4
// removes one, 5-7 inserts a row and 8-9 deletes rows by key.
Transaction Model::next(std::mt19937& rng) {
  Transaction t;
  t.type = static_cast<int32_t>(draw(rng, 28));
  uint32_t n = 1 + draw(rng, 4);
  // Ids are predicted here and only committed to lastId by apply: with lastId 10, two inserts in
  // one transaction get 11 and 12.
  uint32_t nextId = lastId;
  std::set<uint32_t> touched;  // one change per object and transaction
  for (uint32_t i = 0; i < n; ++i) {
    Op op;
    uint32_t what = draw(rng, 10);
    // Objects of the workload (ids above 3) that this transaction has not
    // touched yet.
    std::vector<uint32_t> candidates;
    for (const auto& kv : objects)
      if (kv.first > 3 && touched.count(kv.first) == 0) candidates.push_back(kv.first);
    // With no untouched workload object, a drawn change or remove becomes an insert.
    if (what < 3 || ((what == 3 || what == 4) && candidates.empty())) {
      op.kind = Op::kInsertObject;
      op.id = ++nextId;
      op.text = newText(rng, op.id);
      touched.insert(op.id);
    } else if (what == 3) {
      op.kind = Op::kChangeObject;
      op.id = candidates[draw(rng, static_cast<uint32_t>(candidates.size()))];
      op.text = newText(rng, op.id);
      touched.insert(op.id);
    } else if (what == 4) {
      op.kind = Op::kRemoveObject;
      op.id = candidates[draw(rng, static_cast<uint32_t>(candidates.size()))];
      touched.insert(op.id);
    } else if (what < 8) {
      op.kind = Op::kInsertRow;
      op.table = static_cast<int32_t>(draw(rng, 6));
      // Column 0 is one of 12 keys (1000..1011), few enough that kDeleteRows often matches rows.
      op.values.push_back(1000 + draw(rng, 12));
      for (int32_t c = 1; c < kColumns[op.table]; ++c) op.values.push_back(draw(rng, 100));
    } else {
      op.kind = Op::kDeleteRows;
      op.table = static_cast<int32_t>(draw(rng, 6));
      op.values.push_back(1000 + draw(rng, 12));
    }
    t.ops.push_back(op);
  }
  // About one transaction in 8 aborts, and about one in 5 is followed by a sync.
  t.abort = draw(rng, 8) == 0;
  t.syncAfter = draw(rng, 5) == 0;
  return t;
}

void Model::apply(const Transaction& t) {
  for (const Op& op : t.ops)
    if (op.kind == Op::kInsertObject) lastId = op.id;  // ids go even when aborted
  if (t.abort) return;
  for (const Op& op : t.ops) {
    switch (op.kind) {
      case Op::kInsertObject:
      case Op::kChangeObject:
        objects[op.id] = normalise(op.text);
        break;
      case Op::kRemoveObject:
        objects.erase(op.id);
        break;
      case Op::kInsertRow:
        rows[op.table].insert(rowText(op.values));
        break;
      case Op::kDeleteRows: {
        // The trailing space makes the prefix match only the whole first column: "1003 " matches
        // "1003 17 42 9".
        const std::string prefix = std::to_string(op.values[0]) + ' ';
        for (auto it = rows[op.table].begin(); it != rows[op.table].end();) {
          if (it->compare(0, prefix.size(), prefix) == 0)
            it = rows[op.table].erase(it);
          else
            ++it;
        }
        break;
      }
    }
  }
}

std::string Model::state() const { return renderState(objects, rows); }

// states[k] is the state after transaction k, and states[0] is the base, both durable and
// reported. An aborted transaction repeats the previous state. durable marks a sync after k (or
// the last k), and reported marks a commit, mirroring when runLoad writes 'D' and 'T'.
Expected expectedStates(const std::string& base, uint32_t seed, int32_t count) {
  Expected e;
  Model model;
  model.load(base);
  std::mt19937 rng(seed);
  e.states.push_back(model.state());
  e.durable.push_back(true);
  e.reported.push_back(true);
  for (int32_t k = 1; k <= count; ++k) {
    Transaction t = model.next(rng);
    model.apply(t);
    e.states.push_back(model.state());
    e.durable.push_back(t.syncAfter || k == count);
    e.reported.push_back(!t.abort);
  }
  return e;
}

// Reads every id from 1 to the soup's last id; ids with no object are left out, and texts are kept
// as stored.
Model modelOf(DBServerEngine& engine) {
  Model model;
  model.lastId = engine.core()->nativeSoup()->lastObjectId();
  for (uint32_t id = 1; id <= model.lastId; ++id) {
    Base* record = nullptr;
    if (engine.database()->soup()->getObject(ObjectID(id), record) && record != nullptr)
      model.objects[id] = record->storedText().chars();
    delete record;
  }
  return model;
}

// Runs all ops inside one transaction of t.type, then commits or aborts it. At the first op that
// fails, returns false with why set.
bool execute(DBDatabaseManager* dbm, const Transaction& t, std::string* why) {
  ZRSoupInterfacePtr soup = dbm->soup();
  const ZRTableInterfacePtr tables[6] = {dbm->containerTable(), dbm->documentTable(),
                                         dbm->anchorTable(),    dbm->linkTable(),
                                         dbm->versionTable(),   dbm->configurationTable()};
  dbm->beginTransaction(t.type);
  for (const Op& op : t.ops) {
    switch (op.kind) {
      case Op::kInsertObject: {
        const BaseObject stored(ObjectID(), RString(op.text.c_str()), false);
        Base* record = Base::create(&stored);
        // The insert counts only if the soup assigned the id that the model predicted.
        const bool ok = soup->insert(record) && record->objectId().value() == op.id;
        delete record;
        if (!ok) {
          *why = "insert id";
          return false;
        }
        break;
      }
      case Op::kChangeObject: {
        Base* old = nullptr;
        if (!soup->getObject(ObjectID(op.id), old)) {
          *why = "change: object missing";
          return false;
        }
        const BaseObject stored(ObjectID(op.id), RString(op.text.c_str()), false);
        std::unique_ptr<Base> now(Base::create(&stored));
        bool ok = soup->change(old, now.get());
        delete old;
        if (!ok) {
          *why = "change";
          return false;
        }
        break;
      }
      case Op::kRemoveObject: {
        Base* old = nullptr;
        if (!soup->getObject(ObjectID(op.id), old)) {
          *why = "remove: object missing";
          return false;
        }
        bool ok = soup->remove(old);
        delete old;
        if (!ok) {
          *why = "remove";
          return false;
        }
        break;
      }
      case Op::kInsertRow: {
        const ZRTableInterfacePtr& table = tables[op.table];
        ZRTablePtr row(new ZRTable(*table->definition()));
        for (size_t c = 0; c < op.values.size(); ++c) {
          // Unsigned64 columns are set as object ids and all others as numbers, the same split
          // runCheck uses when it reads rows back.
          if (table->definition()->typeId(static_cast<int32_t>(c)) == kTypeUnsigned64)
            setIdAt(*row, static_cast<int32_t>(c), ObjectID(op.values[c]));
          else
            setNumberAt(*row, static_cast<int32_t>(c), op.values[c]);
        }
        if (!table->insertRecord(row)) {
          *why = "row insert";
          return false;
        }
        break;
      }
      case Op::kDeleteRows: {
        ZRQuery query;
        // Selects rows by column 0 equal to the key; the result of the delete is not checked.
        queryById(query, 0, ObjectID(op.values[0]));
        tables[op.table]->deleteRecords(query);
        break;
      }
    }
  }
  if (t.abort)
    dbm->abortTransaction();
  else
    dbm->commitTransaction();
  return true;
}

}  // namespace crashtest
