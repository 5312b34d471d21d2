/*
 * Holds the one process-wide request state, created on first use and never freed, and derives the
 * current soup from it.
 */
#include "server/lumastore/dbrequeststate.h"

#include "server/lumastore/dbobjectmanager.h"

DBRequestState& DBRequestState::current() {
  static DBRequestState* state = new DBRequestState;
  return *state;
}

ZRSoupInterface* DBRequestState::soup() const {
  return current_managers.objects != nullptr ? current_managers.objects->soup().ptr() : nullptr;
}

void DBRequestState::reset() { *this = DBRequestState(); }
