/*
 * A std::runtime_error subclass that carries just a message string.
 */
#pragma once
#include <stdexcept>
#include <string>

// The pack's exception class.
class EQXException : public std::runtime_error {
 public:
  explicit EQXException(const std::string& message) : std::runtime_error(message) {}
};
