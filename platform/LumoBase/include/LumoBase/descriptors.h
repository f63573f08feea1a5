// The process's file descriptors: a server holds one per connection, and a desktop login's
// usual soft limit (1024) is far below what the kernel allows it.
#pragma once

// Raises the soft limit of open descriptors to the hard one (once; later calls only read it)
// and answers the soft limit now in force.
long LumoRaiseDescriptorLimit();
