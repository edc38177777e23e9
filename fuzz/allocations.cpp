#include "allocations.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The blocks allocated for one input, in order, with an open-addressing
// table from address to place in that order: a block that realloc moves
// is found at once, recording one allocates nothing once the containers
// have grown to the inputs' sizes, and forgetting them all between inputs
// is a new generation rather than a sweep of the table.
class block_record {
      public:
	void add(void* p)
	{
		place(p, blocks_.size());
		blocks_.push_back(p);
	}

	// Records that p is now q, and says whether p was recorded.
	bool move(void* p, void* q)
	{
		std::size_t slot = find(p);
		if (slot == none)
			return false;
		std::size_t index = slots_[slot].index;
		slots_[slot].block = nullptr; // a tombstone, so later searches go on past it
		blocks_[index] = q;
		place(q, index);
		return true;
	}

	// Drops p, which its owner has freed.
	void forget(void* p)
	{
		std::size_t slot = find(p);
		if (slot == none)
			return;
		blocks_[slots_[slot].index] = nullptr;
		slots_[slot].block = nullptr;
	}

	void free_all()
	{
		for (void* p : blocks_)
			std::free(p);
		blocks_.clear();
		generation_++;
		taken_ = 0;
	}

      private:
	struct slot {
		void* block = nullptr;
		std::size_t index = 0;
		std::uint64_t generation = 0; // older than the record's: empty
	};
	static constexpr std::size_t none = SIZE_MAX;

	std::size_t home(void* p) const
	{
		// Fibonacci hashing: the low bits of block addresses say little.
		auto h = reinterpret_cast<std::uintptr_t>(p) * 0x9e3779b97f4a7c15ULL;
		return static_cast<std::size_t>(h >> 20) & (slots_.size() - 1);
	}
	std::size_t next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }
	bool taken(std::size_t i) const { return slots_[i].generation == generation_; }

	std::size_t find(void* p) const
	{
		if (slots_.empty())
			return none;
		for (std::size_t i = home(p); taken(i); i = next(i))
			if (slots_[i].block == p)
				return i;
		return none;
	}

	void place(void* p, std::size_t index)
	{
		if ((taken_ + 1) * 2 > slots_.size())
			grow();
		std::size_t i = home(p);
		while (taken(i))
			i = next(i);
		slots_[i] = {p, index, generation_};
		taken_++;
	}

	void grow()
	{
		std::vector<slot> old(slots_.empty() ? 1024 : slots_.size() * 2);
		old.swap(slots_);
		taken_ = 0;
		for (const slot& s : old)
			if (s.generation == generation_ && s.block != nullptr)
				place(s.block, s.index);
	}

	std::vector<void*> blocks_;
	std::vector<slot> slots_;
	std::size_t taken_ = 0; // live slots and tombstones
	std::uint64_t generation_ = 1;
};

bool tracking = false;

block_record& live()
{
	static block_record record;
	return record;
}

} // namespace

extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_realloc(void* p, std::size_t size);

extern "C" void* __wrap_malloc(std::size_t size)
{
	void* p = __real_malloc(size);
	if (tracking && p != nullptr)
		live().add(p);
	return p;
}

extern "C" void* __wrap_realloc(void* p, std::size_t size)
{
	void* q = __real_realloc(p, size);
	// realloc(p, 0) may free p and return null: p must not be freed again.
	if (tracking && p != nullptr && size == 0 && q == nullptr)
		live().forget(p);
	if (!tracking || q == nullptr || q == p)
		return q;
	// A block from before tracking began stays its owner's, moved or not.
	if (p == nullptr)
		live().add(q);
	else
		live().move(p, q);
	return q;
}

namespace bitcount_fuzz {

void track_library_allocations()
{
	tracking = true;
}

void free_library_allocations()
{
	tracking = false;
	live().free_all();
}

} // namespace bitcount_fuzz
