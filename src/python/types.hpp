// The classes of the module. Each make_*_type builds its heap type once, at
// module initialisation, and keeps it for creating instances.
#pragma once

#include "handle.hpp"

#include "../core/message.hpp"

namespace quorva::py {

PyObject* make_message_type();
PyObject* make_descriptor_type();

// A new BufrMessage object holding `record`.
PyObject* new_message_object(BufrMessage&& record);
// The record of a BufrMessage object, or nullptr with a TypeError set.
const BufrMessage* message_record(const char* function, const char* name, PyObject* object);

}  // namespace quorva::py
