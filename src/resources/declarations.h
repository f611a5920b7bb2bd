/*
 * Declares the resource classes and their shared-pointer aliases, so headers can name them without
 * the full definitions.
 */
#pragma once

#include <memory>
#include <vector>

class ResourceManager;
class FileStream;
class BinaryTree;
class OutputBinaryTree;

using FileStreamPtr = std::shared_ptr<FileStream>;
using BinaryTreePtr = std::shared_ptr<BinaryTree>;
using BinaryTreeVec = std::vector<BinaryTreePtr>;
using OutputBinaryTreePtr = std::shared_ptr<OutputBinaryTree>;
