// The Vardeo monitor's ports as the tests look at them: the keys below
// "Ports" of its registry root in the (private) machine registry.
#pragma once

#include <string>
#include <vector>

// The port key names, sorted.
std::vector<std::string> PortKeys();
// Creates the port's key, with the description unless it is null.
void AddPortKey(const std::string& port, const char* description = "Vardeo Port Monitor");
// The port's "Description" value; empty when the key or the value is missing.
std::string PortDescription(const std::string& port);
