/*
 * Forward declares the markup classes, so headers can name their shared pointers without full
 * definitions.
 */
#pragma once

#include <memory>
#include <vector>

class VOVANode;
class VOVADocument;
class VOVAParser;
class VOVAEmitter;
class VOVAException;

using VOVANodePtr = std::shared_ptr<VOVANode>;
using VOVADocumentPtr = std::shared_ptr<VOVADocument>;
using VOVANodeVector = std::vector<VOVANodePtr>;
