/*
 * Builds the request handler table once per process: the constructor clears every slot, instance()
 * fills it through each group's register function, and set and get ignore or answer null for codes
 * outside 0..kCount-1.
 */
#include "server/lumastore/front/dbhandlers.h"

DbHandlers::DbHandlers() {
  for (int32_t code = 0; code < DbCode::kCount; ++code) table_[code] = nullptr;
}

const DbHandlers& DbHandlers::instance() {
  // The lambda runs on the first call only; every later call returns the same table.
  static const DbHandlers* table = [] {
    DbHandlers* t = new DbHandlers;
    registerSessionHandlers(*t);
    registerCommandHandlers(*t);
    registerReadingHandlers(*t);
    registerChangingHandlers(*t);
    registerVersionHandlers(*t);
    registerConfigurationHandlers(*t);
    return t;
  }();
  return *table;
}

void DbHandlers::set(int32_t code, DbHandler handler) {
  if (code >= 0 && code < DbCode::kCount) table_[code] = handler;
}

DbHandler DbHandlers::get(int32_t code) const {
  return code >= 0 && code < DbCode::kCount ? table_[code] : nullptr;
}
