ran = (ran or '') .. 'two_x;'
