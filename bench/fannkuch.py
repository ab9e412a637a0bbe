def fannkuch(n):
    perm1 = list(range(n))
    count = [0] * n
    r = n
    max_flips = 0
    checksum = 0
    perm_count = 0
    while True:
        while r != 1:
            count[r - 1] = r
            r -= 1
        perm = perm1[:]
        flips = 0
        k = perm[0]
        while k != 0:
            perm[:k + 1] = perm[k::-1]
            flips += 1
            k = perm[0]
        if flips > max_flips:
            max_flips = flips
        checksum += flips if perm_count % 2 == 0 else -flips
        # The next permutation: the first r + 1 values rotated, and the counts carried.
        while True:
            if r == n:
                return checksum, max_flips
            perm0 = perm1[0]
            i = 0
            while i < r:
                perm1[i] = perm1[i + 1]
                i += 1
            perm1[r] = perm0
            count[r] -= 1
            if count[r] > 0:
                break
            r += 1
        perm_count += 1


n = 9
checksum, max_flips = fannkuch(n)
print(checksum)
print(f"Pfannkuchen({n}) = {max_flips}")
