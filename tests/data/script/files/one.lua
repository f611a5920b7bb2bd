ran = (ran or '') .. 'one;'
